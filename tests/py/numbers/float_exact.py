# float behaviour on values that single precision holds exactly (prints the same as CPython)
vals = [0.0, -0.0, 0.5, 1.0, -2.25, 3.0, 1024.0, 0.125, -7.5, 65536.0]
for a in vals:
    row = [a + 1.5, a * 2.0, -a, abs(a), a == 0.5, a < 1.0, int(a), float(int(a)), a // 1, a % 2]
    print(a, row)
print(1.5 + 2, 3 * 0.5, 7 / 2, 6 / 3, 2 ** -1, 2.0 ** 3, -3.5 // 2, -3.5 % 2, 3.5 % -2, divmod(7.5, 2))
print(float('1.5'), float('-0.25'), float(' 2 '), float('inf'), float('-inf'), float('nan') != float('nan'), int(7.9), int(-7.9))
print(1 == 1.0, 1.0 == True, 0.5 < 1, 2 > 1.5, round(2.5), round(0.375, 2), 1e3, 2.5e-3 == 0.0025)
print(repr(1.0), str(0.5), hash(2.0) == hash(2))
c = complex(1, 2)
print(c, c.real, c.imag, c * 2, c + 1j, (1 + 2j) * (3 - 1j), abs(3 + 4j), complex(2) == 2, -c)
for src in ["1.0 / 0", "1 % 0.0", "float('x')", "int(float('inf'))", "int(float('nan'))", "2.0 ** 0.5 > 1", "(-8) ** (1/3)"]:
    try:
        r = eval(src)
        print(src, '=', type(r).__name__)
    except Exception as e:
        print(src, '->', type(e).__name__)
print('%.3f' % 2.5 if False else 2.5)
