# Results of the big-int operators sized from their operands: every operator on operands of many
# lengths (1 to 40 digits of 16 bits), both signs, with carries, borrows and floor roundings that
# reach the top digit.
vals = []
for bits in (1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 80, 96, 127, 128, 129, 200, 640):
    for v in (2**bits - 1, 2**bits, 2**bits + 1, (2**bits // 3) | 1, 2**bits - 2**(bits // 2)):
        vals.append(v)
        vals.append(-v)
acc = 0
lines = 0
for a in vals:
    for b in vals:
        r = [a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a == b]
        if b != 0:
            q, m = divmod(a, b)
            r += [a // b, a % b, q, m]
        # Fold the results into one number per row of a, printed below.
        for x in r:
            acc = (acc * 1000003 + x) % (2**89 - 1)
        lines += 1
    print(a.bit_length(), a < 0, acc)
for a in vals:
    print([a << n for n in (0, 1, 15, 16, 17, 100)], [a >> n for n in (0, 1, 15, 16, 17, 64, 65, 700)])
print(lines)
# Results that are small again, and zero.
for a in vals[:20]:
    print(a - a, a * 0, (a * 7) // a, (a * 7 + 3) % a if a else 0, a ^ a, a & 0, 0 << 100, (a >> 2000), (-a) >> 2000)
# Unary operators, whose results keep their size.
for a in vals:
    print(-a, ~a, abs(a), +a, -(-a) == a, ~~a == a, abs(-a) - abs(a))
# Text of many lengths in several bases read back (the reader fills the digits a word at a time).
for base in (2, 3, 7, 10, 16, 36):
    for n in (1, 5, 9, 10, 17, 33, 100, 701):
        s = ''.join('0123456789abcdefghijklmnopqrstuvwxyz'[(i * 7 + n) % base] for i in range(n))
        print(base, n, int(s, base) % 1000000007, int('-' + s, base) % 998244353)
