# int operators on values around the machine-word limits (2^30, 2^31, 2^32, 2^63, 2^64), both
# signs: the 64-bit paths, their overflow into longer results and the hand-over to the general
# arithmetic must agree with each other.
edges = [0, 1, -1, 3, -3, 7, -7]
for k in (15, 16, 30, 31, 32, 33, 47, 48, 62, 63, 64, 65):
    for d in ((-1, 0, 1) if k in (30, 31, 32, 63, 64) else (0,)):
        edges.append(2**k + d)
        edges.append(-(2**k) + d)
ops = [
    ('+', lambda a, b: a + b), ('-', lambda a, b: a - b), ('*', lambda a, b: a * b),
    ('&', lambda a, b: a & b), ('|', lambda a, b: a | b), ('^', lambda a, b: a ^ b),
    ('<', lambda a, b: a < b), ('<=', lambda a, b: a <= b), ('==', lambda a, b: a == b),
    ('!=', lambda a, b: a != b), ('>', lambda a, b: a > b), ('>=', lambda a, b: a >= b),
]
for a in edges:
    row = []
    for b in edges:
        row.append(' '.join(str(f(a, b)) for _, f in ops))
        if b != 0:
            row.append('%d %d %s' % (a // b, a % b, divmod(a, b)))
    print(a, ';'.join(row))
# In-place forms and a running total crossing the limits one step at a time.
t = 2**30 - 5
for i in range(12):
    t += 1
    t *= 3
    t -= 7
    t //= 2
    t %= 2**62 + 3
    print(t, end=' ')
print()
u = -(2**31) - 3
for i in range(10):
    u -= 2**31
    u <<= 1
    u >>= 2
    u |= 5
    u ^= -9
    u &= -(2**40) - 1
    print(u, end=' ')
print()
for a in edges:
    print(a, [a << n for n in (0, 1, 30, 31, 32, 33, 62, 63, 64)], [a >> n for n in (0, 1, 31, 32, 62, 63, 64, 2**31 - 1)])
for src in ['(2**40) << -1', '(2**40) >> -1', '(2**40) // 0',
            '(2**40) % 0', '5 // (2**64 - 2**64)']:
    try:
        print(src, eval(src))
    except Exception as e:
        print(src, type(e).__name__)
