# float and complex edge cases: repr forms, signs of floor division and modulo, power rules,
# hashing, conversions, complex construction, arithmetic and its errors.
def show(src):
    try:
        r = eval(src)
        print(src, '=', repr(r))
    except Exception as e:
        print(src, '->', type(e).__name__, e)

for src in ['0.1', '1.0', '1e16', '1e15', '1e5', '123456789.0', '1.5e-5', '0.0001', '0.00001', "float('inf')",
            "float('-inf')", "float('nan')", '-0.0', '1/3', '2/3', '0.1 + 0.2', '100.0 / 3', '3.0e38 * 2', '1e-38 / 1e10',
            "'%.10f' % 0.1", "'%.3e' % 12345.678", "'%g' % 1e-5", "'%.0f' % 2.5", "'%f' % 1e20", "'{:.2f}'.format(-0.005)",
            "'{:e}'.format(0.0)", "'{:.9g}'.format(1/3)", 'str(1e100)', 'str(-1.5e-30)',
            '-7.0 // 2', '-7.0 % 2', '7.0 % -2', '0.0 % -1', '-0.0 % 1', 'divmod(-7.0, 2)', 'divmod(7.5, -2)',
            'divmod(-0.5, 1)', '5.5 // 0.5', '-5.5 // 0.5', '1e10 % 3', '1.0 / 0', '1.0 // 0', '1.0 % 0', 'divmod(1.0, 0.0)',
            '(-8.0) ** (1/3)', '0.0 ** -1', '(-8.0) ** 2.0', '(-8.0) ** 3', '0.0 ** 0', "float('nan') ** 0",
            '2.0 ** 0.5', '(-2.0) ** -1', '4 ** 0.5', '10.0 ** 38', '10.0 ** 39', '(-1.5) ** 0.5',
            'hash(2.0) == hash(2)', 'hash(2.5)', 'hash(-3.75)', 'hash(0.5)', "hash(float('nan'))", 'hash(1e20)', 'hash(-1e20)',
            "float('nan') == float('nan')", '1.0 == 1', '1.0 == True', "float('inf') > 1e38", "float('nan') < 1",
            '2**24 + 1.0', '16777217 == 16777216.0', 'float(2**70)', 'float(-(2**100))', 'int(1e10)', 'int(-1.5e9)',
            'int(3.0e38)', 'round(2.5)', 'round(-0.5)', 'round(1.25, 1)', 'round(1234.5, -2)', 'round(1.5, 40)',
            'round(1.5, -40)', 'round(-1.5, -40)', 'round(1e30, 5)', "round(float('inf'))", "round(float('nan'))",
            "round(float('inf'), 2)", 'float()', "float(' 1.5 ')", "float('1_0.5')", "float('1e')", "float('.5')",
            "float('5.')", "float('-Infinity')", "float('nAn')", "float(b'2.5')", 'float(True)', "float('1e500')",
            "float('1e-500')", 'float([])', "float('0x10')", '1.5 + True', '3 * 1.5', '7 / 2.0', 'abs(-0.0)', '-(0.0)',
            'complex(1, 2)', 'complex(0, 2)', 'complex(1, 2j)', 'complex(1j, 1j)', 'complex()', "complex('1+2j')",
            "complex('1 -2j')", "complex('j')", "complex('-3.5J')", "complex('2')", 'complex(3.5)', "complex('1+2')",
            'complex(-0.0, 0)', '(1+2j) // 1', '(1+2j) % 1', '(1+2j) < 1', '0j ** 0', '0j ** 2', '0j ** -1', '0j ** 1j',
            '(1+2j) ** 2', '1j ** 2', '(1+2j) * (3-4j)', '(1+2j) / (3-4j)', '(4+2j) / 2', '(1+2j) / 2j', '(1+2j) / 0',
            '(1+2j) / 0j', '(3+4j) == 3+4j', '(1+0j) == 1', 'abs(3+4j)', 'abs(-5j)', 'bool(0j)', 'bool(1e-30j)',
            '-(1+2j)', '+(1-2j)', '(1+2j).real', '(1+2j).imag', 'hash(2+0j) == hash(2)', '2 + 3j', '1 - 1j',
            '1.5 * 2j', '(2j).imag', "setattr(1j, 'real', 2)", 'complex("x")', 'complex(1, "2")', "complex([])"]:
    show(src)
# Integral floats beyond the small-int range hash like the equal int, so dict lookups agree.
d = {2**40: 'big', 3: 'small', -(2**35): 'neg'}
print(d[2.0**40], d[3.0], d[-(2.0**35)], hash(2.0**40) == hash(2**40), hash(-(2.0**35)) == hash(-(2**35)))
