# The shortcuts of big-int arithmetic at their edges: division whose quotient is a few bits
# (decided from the operands' top bits), sums and differences whose carry or borrow runs across
# every digit, and results short enough to be worked out without a heap block, which may be a
# small int again or a big int just past the small-int range.

seed = 7
def rnd(bits):
    global seed
    v = 0
    for _ in range((bits + 15) // 16):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        v = (v << 16) | ((seed >> 8) & 0xFFFF)
    return v >> ((16 - bits % 16) % 16)

def check_div(a, b):
    # Floor division against the identities, then the values themselves for the comparison.
    q, r = divmod(a, b)
    assert q == a // b and r == a % b, (a, b)
    assert q * b + r == a, (a, b)
    assert (r == 0 or (r < 0) == (b < 0)) and abs(r) < abs(b), (a, b)
    return (q * 1000003 + r) % (2**61 - 1)

# Divisors with all-ones top bits, a single top bit, or a hole below the top; quotients around
# the 2^30, 2^31 and 2^32 marks, remainders of zero, one and the divisor less one.
divisors = []
for bits in (33, 47, 48, 49, 63, 64, 65, 95, 96, 127, 128, 129, 200, 1000):
    divisors += [2**bits - 1, 2**bits, 2**bits + 1, 2**bits - 2**(bits // 2), 2**(bits - 1) + 2**(bits // 3) + 1]
quotients = [0, 1, 2, 3, 9, 10, 255, 65535, 65536, 2**30 - 1, 2**30, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**33 + 5]
acc = 0
for d in divisors:
    for q in quotients:
        for extra in (0, 1, d - 1, d // 2):
            a = q * d + extra
            for sa, sb in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
                acc = (acc * 31 + check_div(sa * a, sb * d)) % (2**61 - 1)
    print(d.bit_length(), acc)

# Random operands of equal or nearly equal length (the short quotient), and some far apart.
acc = 0
for i in range(1500):
    lb = 33 + rnd(10) % 700
    b = rnd(lb) | (1 << (lb - 1))
    a = rnd(lb + rnd(6) % 40) + b
    if i % 5 == 0:
        a = b * (rnd(5) % 17) + rnd(8) % 3
    sa = -1 if i & 1 else 1
    sb = -1 if i & 2 else 1
    acc = (acc * 31 + check_div(sa * a, sb * b)) % (2**61 - 1)
print(acc)

# Carries and borrows through every digit, at odd and even lengths (pairs of digits go together).
for n in (1, 2, 3, 4, 5, 8, 9, 31, 32, 33, 100):
    m = 2**(16 * n) - 1
    print(n, (m + 1).bit_length(), (m + 1) - 1 == m, hex(m + m), hex((m + 1) - 2), hex(m - (m >> 16)))
    print(hex(-m - 1), hex(1 - (m + 1)), hex((m << 3) + 8), (m + 1) - m, hex(m * m + 2 * m + 1))
    x = 2**(16 * n)
    print(hex(x - 1 - (x >> 1)), hex((x + 1) - x), hex(x + 2**(8 * n) - 2**(8 * n)), -(x - 1) + x)

# A long int times a small one (one row of limbs, four a step): carries through every digit, at
# every length modulo four limbs, with both signs and both operand orders.
for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 40):
    m = 2**(16 * n) - 1
    for s in (65535, 65536, 2**30 - 1, -(2**30), 10, 3):
        p = m * s
        assert p == s * m and p // s == m and p % s == 0, (n, s)
        print(n, s, hex(p)[-10:], p.bit_length(), hex((m + 1) * s - (m >> 5) * s)[:12])

# Results that fit four digits: small ints again, the small-int edges, and big ints past them.
edges = [0, 1, 2**30 - 1, 2**30, 2**30 + 1, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**48 - 1, 2**48, 2**63, 2**64 - 1]
for e in edges:
    big = 2**70
    for v in (e, -e):
        r = [(big + v) - big, (v - big) + big, (big * 3 + v) % big, (big * v) // big, (big + v) & (2**64 - 1),
             ((big << 2) + v) >> 2 if v >= 0 else None, divmod(big * 5 + v, big)]
        print(v, r, [type(x).__name__ for x in r])
print(2**64 % (2**64 - 1), (2**100 + 7) % 2**100, -(2**100) // (2**100 - 1), (2**100) // -(2**99 + 1))
# Huge over tiny and tiny over huge, both signs.
h = 3**4000 + 1
print([[(h // d) % 10**12, h % d, (-h) // d % 10**12, (-h) % d, d // h, d % h == d, (-d) // h, ((-d) % h) % 10**12] for d in (1, 7, 2**16 - 1, 2**31 + 3, 2**64 + 1)])
print((10**40 * 7 + 3) // 10**40, (10**40 * 7 - 3) // -(10**40), (-(10**40) * 7) % 10**40)
