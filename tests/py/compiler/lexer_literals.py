# Lexer and parser forms: string prefixes, escapes, f-strings, implicit concatenation,
# number literal spellings, line continuation, line ends, NUL bytes and __debug__.
x, a, b = 42, 'A', 'bee'
print(f'{x=}', f'{x*2=}', f'{a!r:>6}', f'{x:#06x}', f'{{x}}', f'{x}{x}', f'{"q"}', f"{b!r}", f'{x * 2 + 1}')
print('a' f'{b}' 'c', f'{x}' f'{x + 1}', rf'\n{x}', fr'{x}\t', f'{a}' "plain" r'\d')
print(f'{[i for i in range(3)]}', f'{ {"k": 1}["k"] }', f'{x:{"<"}5}|', f'{3.5:.2f}', f'{"nested " + f"{x}"}')
print(b'\u00e9', len(b'\u00e9'), '\u00e9', '\U0001F600' == chr(0x1F600), '\x41\101\n'.encode())
print('\400' == chr(256), len('\400'), '\0', ord('\0'), '\a\b\f\v' == '\x07\x08\x0c\x0b', r'\x', rb'\n', br'\t', u'\x41')
print(u'unicode prefix', 'ab' 'cd' "ef", '''tri
ple''', """x\
y""", 'line\
cont')
print(0x_ff, 0o_17, 0b_101, 1_000_000, 0xDEAD_beef, 1e3, 1E-2 == 0.01, .5, 5., 0j, 1J, 00, 0_0, 1_0.5_0)
total = 1 + \
    2
print(total, (1 +
              2), [1,
                   2], {
    'k': 3})
if True: print('one-line if'); print('semicolons')
print(__debug__, 1 if True else 2 if False else 3)
exec('y = 1\r\nz = 2\rw = y + z\n')
print(w)
exec('if 1:\n\tq = "tab"\n\tprint(q)\n')
print(len('''a
b
c'''), 'é' 'x', "it's", 'say "hi"', '\'\"')
print(type(...).__name__, ... is Ellipsis)
d = {'a': 1}
print(f"{d['a']}", f'{x!s}', f'{"%d" % 5}')
print((1, 2)[1], (1,), (), ((), 1))
print(not 1 == 2, -2 ** 2, (-2) ** 2, 2 ** -1, 2 ** 3 ** 2, 7 // 2 * 2, 1 < 2 == 2, ~-1, +-+1, 5 % 3 ** 2)
print(1 if 0 else 2 if 0 else 3, (lambda: 1)(), [x for x in range(3) if x if x > 0], x if x else 0)
