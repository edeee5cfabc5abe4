# Products of a long int and a short one, in both orders and with every sign: the longer operand
# runs in the inner loop whichever side it is on, and the product must not depend on that.

def num(digits, seed):
    x = seed
    v = 0
    for _ in range(digits):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        v = v * 65536 + (x >> 8) % 65536
    return v

check = 0
for la in (1, 2, 3, 5, 9, 17, 40):
    for lb in (1, 2, 3, 4, 7, 40):
        a = num(la, la * 7 + 1)
        b = num(lb, lb * 13 + 5)
        for sa in (1, -1):
            for sb in (1, -1):
                p = (sa * a) * (sb * b)
                q = (sb * b) * (sa * a)
                assert p == q, (la, lb, sa, sb)
                check = (check * 31 + p) % 1000000007
        print(la, lb, hex(a * b)[-12:], (a * b).bit_length())
print(check)
# A square, a product with itself through two names, and a product with a power of two.
a = num(30, 3)
print(a * a == a ** 2, hex(a * (1 << 100))[-8:], (a * 10) // 10 == a)
