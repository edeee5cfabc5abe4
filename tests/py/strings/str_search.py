# Searching and counting in str, by code point, on ASCII and multi-byte text.
texts = ['abcabc', '', 'h\u00e9llo w\u00f6rld \u00e9', '\u4e2d\u6587\u4e2d\u6587\u00e9']
needles = ['', 'a', 'bc', 'c', 'l', '\u00e9', '\u4e2d', '\u6587\u4e2d', 'zz', 'o w']
ranges = [(), (1,), (2, 5), (-3,), (-5, -1), (None, 3), (3, None), (4, 1), (10,)]
for t in texts:
    for n in needles:
        for r in ranges:
            if n == '' and len(r) > 0 and r[0] is not None and (r[0] > len(t) or (len(r) > 1 and r[1] is not None and r[1] < r[0])):
                # An empty needle in a range that starts past the end: see str_edges.py.
                continue
            print(repr(t), repr(n), r, t.find(n, *r), t.rfind(n, *r), t.count(n, *r),
                  t.startswith(n, *r), t.endswith(n, *r))

for t, n in [('abcabc', 'c'), ('h\u00e9llo', 'l'), ('\u4e2d\u6587', '\u6587')]:
    print(t.index(n), t.rindex(n))
    for f in (t.index, t.rindex):
        try:
            f('q')
        except ValueError:
            print('ValueError')

print('abc'.find(''), 'abc'.rfind(''), 'abc'.count(''), '\u00e9\u00e9'.count(''))
print('aaaa'.count('aa'), 'ababab'.count('aba'))
print('hello'.startswith(('x', 'he')), 'hello'.endswith(('lo', 'x')), 'hello'.startswith(()))
print('hello'.startswith('ell', 1), 'hello'.endswith('ell', 0, 4))
for bad in [lambda: 'abc'.find(b'a'), lambda: 'abc'.count(1), lambda: 'abc'.startswith(1)]:
    try:
        bad()
    except TypeError:
        print('TypeError')

# partition / rpartition
for t in ['a,b,c', 'abc', ',', '\u00e9,\u4e2d,x']:
    print(t.partition(','), t.rpartition(','))
print('abc'.partition('abc'), 'xaby'.partition('ab'), 'aXbXc'.rpartition('X'))
try:
    'abc'.partition('')
except ValueError:
    print('ValueError')

# A prefix of the other kind is a TypeError, also inside a tuple once it is reached.
for a, b in (('abc', b'a'), (b'abc', 'a'), ('abc', ('x', b'a')), (b'abc', (b'x', 'a')), ('abc', ('a', b'a'))):
    for f in (a.startswith, a.endswith):
        try:
            print(f(b))
        except TypeError:
            print('TypeError')
print(bytearray(b'abc').startswith(b'ab'), b'abc'.startswith(bytearray(b'ab')), b'abc'.endswith((b'x', b'c')))
