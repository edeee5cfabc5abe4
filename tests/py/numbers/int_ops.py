# int: small-int fast paths, promotion to big ints, signs of floor division and modulo
vals = [0, 1, -1, 7, -7, 2, -2, 2**30 - 1, -2**30, 2**30, -2**30 - 1, 2**31, 2**62 + 12345, -(2**70) - 3, 10**25 + 7]
for a in vals:
    for b in vals:
        r = [a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a == b, a >= b]
        if b != 0:
            r += [a // b, a % b, divmod(a, b)]
        print(a, b, r)
for a in vals:
    print(a, -a, ~a, abs(a), a << 3, a >> 3, a >> 70, hex(a) if a >= 0 else 'neg', a.bit_length())
print(2**100, (2**100) // 3, (-2**100) // 3, (-2**100) % 7, pow(3, 200), pow(-3, 5))
print(int('123'), int('-ff', 16), int('0o17', 0), int('0x_ff', 16), int('1_000'), int('  42  '), int(3.9), int(-3.9), int(True))
print(int('z', 36), int('10' * 30), int('-' + '9' * 40, 10), str(2**200), repr(-(10**30)))
print((255).to_bytes(2, 'big'), (1024).to_bytes(4, 'little'), int.from_bytes(b'\x01\x00', 'big'), int.from_bytes(b'\xff\xff', 'little'))
print((2**64).to_bytes(9, 'big'), int.from_bytes(bytes(range(1, 20)), 'little'))
print(7 // -2, -7 // 2, -7 % 2, 7 % -2, 0 // 5, -(2**31) // -1)
print(1 == 1.0, 2**53 == float(2**53), 3 < 3.5, -1 < -0.5, True + 1, 5 * True)
print(hash(5) == hash(5), hash(-1) == hash(-1), {1: 'a', 2**40: 'b'}[2**40])
for src in ["1 // 0", "1 % 0", "divmod(5, 0)", "int('12a')", "int('')", "1 << -1", "int('5', 1)"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
n = 1
for i in range(1, 60):
    n *= i
print(n, len(str(n)), n % 1000000007)
