# int operators on non-negative values below 2^32 (32-bit arithmetic) and masks with such a
# value (the low bits of an operand of any length and sign), against the general paths: values
# around 2^30, 2^31, 2^32, 2^63 and 2^64, both signs, bools and an int subclass as operands.
u32 = [0, 1, 7, 0xFFFF, 0x10000, 2**30 - 1, 2**30, 2**30 + 1, 2**31 - 1, 2**31, 2**31 + 1, 2**32 - 2, 2**32 - 1]
vals = u32 + [2**32, 2**32 + 1, 2**33 - 1, 2**48, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 2**64 + 1]
vals += [-v for v in vals if v]
ops = [
    ('+', lambda a, b: a + b), ('-', lambda a, b: a - b), ('*', lambda a, b: a * b),
    ('&', lambda a, b: a & b), ('|', lambda a, b: a | b), ('^', lambda a, b: a ^ b),
    ('<', lambda a, b: a < b), ('>=', lambda a, b: a >= b), ('==', lambda a, b: a == b),
    ('!=', lambda a, b: a != b),
]
# Every pair with at least one operand in the 32-bit range, so that each path meets its
# neighbours on both sides.
for a in vals:
    out = []
    for b in (vals if a in u32 else u32):
        out.append(' '.join(str(f(a, b)) for _, f in ops))
        if b:
            out.append('%d %d' % (a // b, a % b))
        if a and a not in u32:
            out.append('%d %d %d' % (b & a, b - a, b // a))
    print(a, ';'.join(out))

# Right shifts of values of every length by counts around the digit and word sizes, up to the
# largest machine-word count.
for a in vals:
    print(a, [a >> n for n in (0, 1, 15, 16, 17, 29, 30, 31, 32, 33, 47, 64, 65, 2**30, 2**31 - 1)])

# Masks: results that are small ints and results that need a big int, whichever side the mask is.
masks = [0, 1, 7, 15, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 2**30, 2**31, 2**32 - 2]
for a in vals:
    print(a, [a & m for m in masks], [m & a for m in masks])

# Bools and an int subclass as operands.
class I(int):
    pass

for a in (2**30, 2**31 + 5, 2**32 - 1, 2**33 + 3):
    print(a & True, True & a, a + True, a * False, a >> True, a - True, a % True, a // True, a | False)
    print(I(a) & 0xFFFF, 0xFFFF & I(a), I(a) >> 16, I(a) * 69069, type(I(a) & 1).__name__)

# An int subclass on the right of an int: the int's operator answers (reflected through the
# native int), unless the subclass has its own reflected method.
class R(int):
    def __radd__(self, other):
        return 'radd'

for v in (5, -5, 2**30, 2**33 + 3, -(2**40)):
    print(7 + I(v), 7 - I(v), 0xFFFF & I(v), 2**31 | I(v), 3 * I(v), 2**40 // I(v), 2**35 % I(v),
          2 ** I(3), 1 << I(4), 2**40 >> I(3), 7 + R(v), 2**33 + R(v), 7 - R(v))

# A linear congruential generator over the full 32-bit range, as hashing code writes it.
x = 17
acc = []
for i in range(300):
    x = (x * 69069 + 1) & 0xFFFFFFFF
    acc.append((x >> 16) % 27 + ((x >> 8) & 7) + ((x >> 4) & 15))
    x2 = x
    x2 -= 2**31
    x2 ^= 0xDEADBEEF
    x2 |= 1
    acc.append(x2 % 1000003 + x2 // 65537)
print(x, sum(acc), acc[-6:])

# Errors on these paths (the zero-division texts are this system's own).
for f in (lambda: 2**31 // 0, lambda: 2**31 % 0, lambda: 2**31 >> -1, lambda: 5 >> -(2**31)):
    try:
        f()
    except ZeroDivisionError as e:
        print(type(e).__name__)
    except ValueError as e:
        print(type(e).__name__, e)
