# collections.deque with a maximum length: dropping at the other end, indexing, iteration.
from collections import deque

d = deque((), 2)
for x in (1, 2, 3):
    d.append(x)
print(list(d), len(d), d[0], d[1], d[-1])
d.appendleft(0)
print(list(d), len(d))
d.append(9)
print(list(d))

d = deque([1, 2, 3], 5)
print(d[-1], d[0], d[-3], len(d), bool(d), list(d))
d[0] = 'a'
d[-1] = 'z'
print(list(d), d.pop(), d.popleft(), list(d), len(d))
print(d.pop(), len(d), bool(d))
for f in [d.pop, d.popleft]:
    try:
        f()
    except IndexError:
        print('IndexError')

# Wrap-around of the ring many times.
d = deque((), 3)
out = []
for i in range(20):
    d.append(i)
    if i % 3 == 0:
        out.append(d.popleft())
print(out, list(d), len(d))
d = deque((), 4)
for i in range(10):
    d.appendleft(i)
print(list(d), [d[i] for i in range(len(d))], [d[-i] for i in range(1, len(d) + 1)])
d.extend([100, 101])
print(list(d))

# maxlen 0 accepts items and stays empty.
d = deque((), 0)
d.append(1)
d.appendleft(2)
print(list(d), len(d))


for bad in [lambda: deque([1], 3)[3], lambda: deque([1], 3)[-2], lambda: deque([], 1)[0]]:
    try:
        bad()
    except IndexError:
        print('IndexError')
try:
    deque([1], 3)['a']
except TypeError:
    print('TypeError')
try:
    deque((), -1)
except ValueError:
    print('ValueError')
