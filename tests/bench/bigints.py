# Big-int arithmetic: multiplication, division, shifts and conversion to text.
s = 0
for rep in range(300):
    f = 1
    for i in range(1, 700):
        f *= i
    for k in range(0, 400, 7):
        s += (f >> k) % 1000000007
    s += len(str(2 ** 10000))
    s += (3 ** 2000) // (7 ** 500) % 10 ** 9
print(s)
