# int edge cases: bit_length, to_bytes/from_bytes, parsing in every base, shifts and bitwise
# operations of negatives, floor-division signs, hashing and sequence repetition by big ints.
def show(src):
    try:
        r = eval(src)
        print(src, '=', repr(r))
    except Exception as e:
        print(src, '->', type(e).__name__, e)

for v in [0, 1, -1, 2**30 - 1, -2**30, 2**30, -2**30 - 1, 2**31, 2**64 - 1, -2**64, 2**100 + 1]:
    print(v, v.bit_length())
for src in ['(255).to_bytes(1)', '(256).to_bytes(1)', '(-1).to_bytes(1)', "(-1).to_bytes(2, 'big', signed=True)",
            '(0).to_bytes(0)', '(1).to_bytes(0)', "(1).to_bytes(2, 'middle')", "(258).to_bytes(2, 'little')",
            "(-129).to_bytes(1, 'big', signed=True)", "(127).to_bytes(1, 'big', signed=True)",
            "(128).to_bytes(1, 'big', signed=True)", "(-128).to_bytes(1, 'big', signed=True)",
            "(2**40).to_bytes(4)", "(2**40).to_bytes(6, 'little')", "(-(2**40)).to_bytes(8, 'big', signed=True)",
            "(-(2**40)).to_bytes(8)", "(2**63).to_bytes(8, 'big', signed=True)", "(2**64 - 1).to_bytes(8)",
            "(5).to_bytes(-1)", "(65535).to_bytes(2)", "(65536).to_bytes(2)", "(2**24).to_bytes(3)",
            "int.from_bytes(b'\\x01\\x00', 'little')", "int.from_bytes(b'\\xff' * 8)", "int.from_bytes(b'', 'big')",
            "int.from_bytes(b'\\x01', 'big', signed=True)", "int.from_bytes(b'\\x01', 'middle')",
            "int.from_bytes(bytearray(b'\\x12\\x34\\x56\\x78'), 'big')", "int.from_bytes(b'\\x00\\x00\\x00\\x40')",
            "int.from_bytes(b'\\x3f\\xff\\xff\\xff')", "int.from_bytes(b'\\x00' * 12 + b'\\x01')", "bool.from_bytes(b'\\x01') == 1",
            "int(' 12 ')", "int(b'7')", "int(2.9)", "int(-2.9)", "int(float('nan'))", "int(float('inf'))",
            "int(-float('inf'))", "int([])", "int('12', 1)", "int('12', 37)", "int('z', 35)", "int('Z', 36)",
            "int('-0b101', 0)", "int('0b101', 16)", "int('0B11', 2)", "int('0o777', 0)", "int('0XfF', 0)",
            "int('010', 0)", "int('000', 0)", "int('1__0')", "int('_10')", "int('10_')", "int('+ 5')", "int('- 5')",
            "int('\\t-77\\n')", "int('9' * 25, 10)", "int('zz' * 10, 36)", "int('1' * 64, 2)", "int(b'ff', 16)",
            "int('12', base=10)", "int(x=5)", "int(True)", "int(2**70)", "int('')", "int('0x')",
            '2**40 // -3', '2**40 % -3', '-(2**40) // 3', '-(2**40) % 3', 'divmod(-(2**40), 7)', 'divmod(2**40, -7)',
            '(-7) // 2', '(-7) % 2', '7 // -2', '7 % -2', '(-7 - 2**40) // 2', '(-7 - 2**40) % 2',
            '-(2**40) >> 1', '-(2**40 + 1) >> 1', '-(2**40) >> 100', '(2**40) >> 100', '(2**40) << -1', '1 << 2**40',
            '-(2**40) & 0xffff', '-(2**40) | 1', '(2**40) ^ -1', '-5 & -3', '-5 | 3', '-5 ^ 3', '~(2**40)',
            '-(2**70) & (2**65 - 1)', '(-(2**70)) | (2**3)', '-1 << 40', '-3 >> 1', '-(2**31) >> 31',
            'hash(2**40)', 'hash(2**40 + 5)', 'hash(2**30)', 'hash(2**64 + 9)', 'hash(-(2**40) - 1)',
            "2**40 * 'ab' == ''", '2**40 + True', '[1] * (2**30 - 2**30 + 2)', '2 ** 0.5 > 1', '2 ** -2',
            '(2**40) ** -1 > 0', '(-2) ** 63', '10 ** 20 // 10 ** 19', '(10**20) / (10**19)',
            '1 // (2**40)', '(2**40) // 0', '(2**40) % 0', 'divmod(2**40, 0)', '0 ** 0', '(2**40) ** 0',
            '(2**40) == 2**40', '(2**40) < 2**41', '-(2**40) < 2', '(2**64 - 1) > -1', 'abs(-(2**40))',
            'hex(2**64)', 'oct(-(2**40))', 'bin(-5)', 'bin(2**33)', 'hex(-255)', "'%x' % (2**70)",
            "'{:,}'.format(2**64)", "'{:#x}'.format(2**64)", "'{:b}'.format(-(2**35))", 'str(-(10**30))']:
    show(src)
for base in range(2, 37):
    n = 2**70 + base
    digits = '0123456789abcdefghijklmnopqrstuvwxyz'[:base]
    t, m = '', n
    while m:
        t = digits[m % base] + t
        m //= base
    print(base, t, int(t, base) == n, int(t.upper(), base) == n, int('-' + t, base) == -n)
