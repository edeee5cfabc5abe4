# The % operator on short str templates with plain %d/%i/%u/%s and %% (formatted straight into
# the result) and the cases next to them that take the general formatter.
import collections

P = collections.namedtuple('P', 'a b')


class S(str):
    def __str__(self):
        return 'sub'


def show(t, v):
    try:
        r = t % v
    except Exception as e:
        r = type(e).__name__
    print(repr(t), repr(v), '->', repr(r))


small_ints = [0, 1, -1, 9, 10, -10, 99999, 2 ** 30 - 1, -2 ** 30, 2 ** 30, -2 ** 30 - 1, 2 ** 31, -2 ** 31 - 1]
for v in small_ints:
    for t in ('%d', '%i', '%u', 'item%d', '<%d>', '%d%%'):
        show(t, v)

cases = [
    ('', ()),
    ('abc', ()),
    ('abc', 5),
    ('%%', ()),
    ('a%%b%%', ()),
    ('%', 1),
    ('ab%', 1),
    ('%d %d', (1, 2)),
    ('%d %d', (1,)),
    ('%d', (1, 2)),
    ('%d', ()),
    ('%s', 'x'),
    ('%s-%s', ('ab', 'cd')),
    ('%s', ''),
    ('%s|%d', ('é€', -7)),
    ('é%sü', 'ß'),
    ('%s', S('q')),
    ('%d', True),
    ('%d', 3.5),
    ('%s', 5),
    ('%s', (5,)),
    ('%d', P(1, 2)),
    ('%d %d', P(1, 2)),
    ('%c', 65),
    ('%5d', 1),
    ('%-d', 1),
    ('%d', 'x'),
    ('%s %s', {'a': 1}),
    ('%(a)s', {'a': 1}),
    ('%s', {'a': 1}),
    ('%z', 1),
]
for t, v in cases:
    show(t, v)

# Results on both sides of the short-result limit, and one far past it.
for n in (90, 94, 95, 96, 97, 100, 300):
    r = 'x' * n + '%d' % 7
    show('x' * n + '%d', 7)
    print(len('x' * n + '%d' % 7), r == 'x' * n + '7')
    show('%s%d', ('y' * n, -1))
    show('%s' + 'z' * 5, 'y' * (n - 4))
    show('%d' + 'z' * (n - 3), 1234)

# Results equal to interned names share the name; others are heap strings that equal and hash
# like their texts.
a = 'item%d' % 5
b = 'item' + str(5)
print(a == b, hash(a) == hash(b), a == ('%s' % 'item5'))
print('%s' % 'append' == 'append', {('%d' % 12): 1}.get('12'))

# Decimal digits of small ints on both sides of each digit-pair boundary, through %, str, repr,
# format and print.
for v in (0, 5, 9, 10, 11, 99, 100, 101, 999, 1000, 1009, 12345, 100000, 999999999, 1000000000, 1073741823,
          -1073741824, -1, -9, -10, -99, -100, -1001):
    print('%d' % v, '%d|%s|%r' % (v, v, v), str(v), repr(v), '{}'.format(v), '{:,}'.format(v), '{:08d}'.format(v), v)
