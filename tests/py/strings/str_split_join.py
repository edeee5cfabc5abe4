# split, rsplit, splitlines and join.
cases = ['a,b,,c', '', ',', 'a', ',a,', '  a  b  ', '\t a\nb \x0b c\x0c', 'x--y--z', '\u00e9-\u4e2d-\u00e9']
for t in cases:
    print(repr(t), t.split(), t.split(','), t.split('--'), t.split(',', 1), t.split(None, 1),
          t.split(None, 0), t.split('-', 0), t.rsplit(','), t.rsplit(',', 1), t.rsplit('-', 1), t.rsplit('--', 5))
print('  a  b  '.split(None, 1), 'a b c'.rsplit(' ', 1), 'a b c'.rsplit(' ', 0), 'a b c'.rsplit(' ', -1))
print('a b c'.rsplit(), 'a b c'.rsplit(None))
for bad in [lambda: 'abc'.split(''), lambda: 'abc'.rsplit('', 1), lambda: 'abc'.split(b'a')]:
    try:
        bad()
    except (ValueError, TypeError) as e:
        print(type(e).__name__)

for t in ['a\nb\r\nc\n', 'a\rb', '', '\n', 'x', '\n\n', 'a\r\n\r\nb', '\u00e9\n\u4e2d']:
    print(repr(t), t.splitlines(), t.splitlines(True), t.splitlines(keepends=True))

print(','.join(['a', 'b', 'c']), ''.join([]), '-'.join(('x',)), '\u00e9'.join(['a', '\u4e2d']))
print(':'.join(c for c in 'abc'), ':'.join('xyz'), ', '.join(map(str, range(4))))
for bad in [lambda: ','.join(['a', 1]), lambda: ','.join([b'a'])]:
    try:
        bad()
    except TypeError:
        print('TypeError')
