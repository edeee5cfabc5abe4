# list, dict and set work.
d = {}
for i in range(1500000):
    d[i % 997] = d.get(i % 997, 0) + i
l = sorted(d.values())
s = set()
for v in l:
    s.add(v % 1013)
t = [x * 2 for x in range(3000) if x % 3]
print(len(d), l[0], l[-1], len(s), sum(t))
