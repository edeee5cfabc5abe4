# The % operator: a table of templates and values, each printed with its result.
cases = [
    ('%s', 1),
    ('%s %s', (1, 'a')),
    ('%r', 'a'),
    ('%r', (('x',),)),
    ('%s', ((1, 2),)),
    ('%5s|', 'ab'),
    ('%-5s|', 'ab'),
    ('%5.1s|', 'abc'),
    ('%.2s|', 'abc'),
    ('%.0s|', 'abc'),
    ('%*s|', (4, 'a')),
    ('%-*s|', (4, 'a')),
    ('%*s|', (-4, 'a')),
    ('%*d|', (-5, 12)),
    ('%.*s|', (2, 'abc')),
    ('%*.*s|', (5, 1, 'xyz')),
    ('%d', 42),
    ('%d', -42),
    ('%i', 7),
    ('%u', 7),
    ('%d', 2.7),
    ('%d', -2.7),
    ('%d', True),
    ('%5d|', 42),
    ('%-5d|', 42),
    ('%05d', 42),
    ('%05d', -42),
    ('%+d', 5),
    ('% d', 5),
    ('% d', -5),
    ('%+05d', 5),
    ('%.3d', 5),
    ('%6.3d|', 5),
    ('%-6.3d|', -5),
    ('%d', 2 ** 70),
    ('%d', -2 ** 70),
    ('%x', 255),
    ('%X', 255),
    ('%#x', 255),
    ('%#X', 255),
    ('%o', 8),
    ('%#o', 8),
    ('%#5x|', 10),
    ('%08x', 0xbeef),
    ('%x', 2 ** 68),
    ('%f', 1.5),
    ('%.2f', 3.25),
    ('%8.3f|', -2.5),
    ('%-8.1f|', 2.5),
    ('%08.2f', -1.5),
    ('%+.1f', 1.5),
    ('%e', 1234.5),
    ('%.2E', 1234.5),
    ('%g', 0.0001),
    ('%G', 1e-10),
    ('%g', 100000.0),
    ('%g', 1e10),
    ('%f', 3),
    ('%c', 65),
    ('%c', 'z'),
    ('%3c|', 66),
    ('%-3c|', 66),
    ('%c', 0x263A),
    ('%c', '\u00e9'),
    ('%c', 0x1F600),
    ('%%', ()),
    ('%d%%', 50),
    ('%(a)s-%(b)d', {'a': 'x', 'b': 3}),
    ('%(a)5s|', {'a': 'x'}),
    ('%(a)s %(a)r', {'a': 'q'}),
    ('%s', {'a': 1}),
    ('no args', ()),
    ('%s', b'x'),
    ('%r', b'x'),
    ('%5s|', '\u00e9'),
    ('%.1s|', '\u00e9\u4e2d'),
    ('\u00e9%s\u00e9', 1),
    ('%s', None),
    ('%s', [1, 2]),
]
for template, args in cases:
    print(repr(template), '->', repr(template % args))

bcases = [
    (b'%s', b'x'),
    (b'%s-%s', (b'ab', bytearray(b'cd'))),
    (b'%5s|', b'ab'),
    (b'%d', 42),
    (b'%05x', 255),
    (b'%c', 65),
    (b'%c', 255),
    (b'%c', b'q'),
    (b'%r', b'x'),
    (b'%%', ()),
]
for template, args in bcases:
    try:
        print(repr(template), '->', repr(template % args))
    except Exception as e:
        print(repr(template), type(e).__name__)

errors = [
    ('%s %s', (1,)),
    ('%s', (1, 2)),
    ('%d', ()),
    ('%', 1),
    ('%5', 1),
    ('%.', 1),
    ('%(a', {'a': 1}),
    ('%(a)s', 1),
    ('%(a)s', {}),
    ('%c', 'ab'),
    ('%c', 1.5),
    ('%c', -1),
    ('%c', 0x110000),
    ('%y', 1),
    ('abc %z', 1),
    ('%d', 'a'),
    ('%*d', ('a', 1)),
]
for template, args in errors:
    try:
        print(repr(template), repr(template % args))
    except Exception as e:
        print(repr(template), type(e).__name__)
for template, args in [(b'%c', 256), (b'%c', -1), (b'%c', 'a')]:
    try:
        print(repr(template), repr(template % args))
    except Exception as e:
        print(repr(template), type(e).__name__)
# The largest code point makes a valid one-character str.
s = '%c' % 0x10FFFF
print(len(s), ord(s), s.encode() == b'\xf4\x8f\xbf\xbf')
s = '{:c}'.format(0x10FFFF)
print(len(s), ord(s))
