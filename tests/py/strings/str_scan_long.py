# Substring search where the needle's first byte recurs (candidates that fail on later bytes),
# multi-byte needles that share a lead byte with other characters, split pieces, and long texts
# (past 255 bytes) as dict keys, in comparisons and hashed.
cases = [
    ('aaab', 'aab'), ('aaaa', 'aaa'), ('abab', 'abb'), ('xyz', 'xyz'), ('xyz', 'xyzw'), ('ab', 'b'),
    ('ba', 'b'), ('', 'a'), ('a', 'a'), ('\u00e8\u00e9\u00e8\u00e9', '\u00e9\u00e8'),
    ('\u00e8\u00e8\u00e9', '\u00e9'), ('\u4e2d\u4e2e\u4e2d', '\u4e2e\u4e2d'), ('a\u00e9a\u00e9', 'a\u00e9'),
]
for h, n in cases:
    print(repr(h), repr(n), h.find(n), h.rfind(n), h.count(n), n in h, h.split(n), h.rsplit(n, 1),
          h.partition(n), h.rpartition(n))
for h, n in [(b'aaab', b'aab'), (b'\x00\x01\x00\x02', b'\x00\x02'), (b'abc', b'c'), (b'cab', b'c')]:
    print(h.find(n), h.rfind(n), h.split(n), h.index(n), h.rindex(n), h.find(n[0]), h.rfind(n[0]))

# Pieces that spell names, numbers and texts that never were names.
words = 'append,item1,,x\u00e9,42,append'.split(',')
print(words, [w == 'append' for w in words], sorted({w: i for i, w in enumerate(words)}.items()))
print(' a  b\u00e9 \t c '.split(), ' a  b  c '.split(None, 1), 'a,b,c'.split(',', -1), 'a,b,c'.split(',', 0))

# Long texts: made by join, %, concatenation, slicing and split.
long_a = ','.join(['item%d' % i for i in range(100)])
long_b = ''.join(['item%d,' % i for i in range(100)])[:-1]
long_c = long_a[:200] + long_a[200:]
print(len(long_a), long_a == long_b, long_a == long_c, long_a != long_b + 'x', long_a < long_b + 'x')
print(hash(long_a) == hash(long_b) == hash(long_c), hash(long_a[:255]) == hash(long_b[:255]))
d = {long_a: 1}
d[long_b] = 2
d[long_c] += 1
print(len(d), d[long_a], long_b in d, long_a + 'x' in d, {long_a, long_b, long_c} == {long_c})
pieces = (long_a + ',' + long_a).split(',')
print(len(pieces), pieces[0], pieces[-1], pieces.count('item7'), pieces.index('item99'))
print(long_a.find('item99'), long_a.rfind('item1'), long_a.count('item'), long_a.startswith('item0,item1'),
      long_a.endswith('item99'), long_a.upper()[-6:], ('%s|' % long_a)[-4:])
print(str(long_a.encode(), 'utf-8') == long_a, bytes(long_a, 'utf-8').decode() == long_b)

# Short texts that are not names, made in different ways: equal, hashed and used as keys alike.
made = ['k%d' % i for i in range(50)]
cut = ','.join(made).split(',')
glued = ['k' + str(i) for i in range(50)]
print(made == cut == glued, [hash(a) == hash(b) == hash(c) for a, b, c in zip(made, cut, glued)].count(True))
table = {k: i for i, k in enumerate(made)}
print(sum(table[k] for k in cut), all(k in table for k in glued), 'k50' in table, len(set(made + cut + glued)))
print(made[7] == cut[7], made[7] != cut[8], made[7] < cut[8], cut[3] in ('k3', 'k4'), cut[3] == 'k3')
