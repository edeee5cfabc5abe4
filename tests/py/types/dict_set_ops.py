# dict, OrderedDict, views; set and frozenset (printed sorted: iteration order is the table's)
from collections import OrderedDict
d = {'a': 1, 'b': 2}
d['c'] = 3
print(sorted(d.items()), len(d), 'a' in d, 'z' not in d, d['b'], d.get('z'), d.get('z', 9))
print(sorted(d.keys()), sorted(d.values()), sorted(d))
print(d.pop('a'), d.pop('zz', 'dflt'), d.setdefault('b', 7), d.setdefault('n', 5), sorted(d.items()))
d.update({'x': 10}, y=11)
d.update([('p', 1), ('q', 2)])
print(sorted(d.items()))
e = d.copy()
e['new'] = 1
print('new' in d, 'new' in e, len(e))
print(dict([(1, 2), (3, 4)]) == {1: 2, 3: 4}, {1: 2, 3: 4} == {3: 4, 1: 2}, {1: 2} == {1: 3})
print(sorted(dict(a=1, b=2).items()), sorted(dict.fromkeys('ab', 0).items()))
print(sorted(({1: 2} | {3: 4}).items()))
f = {5: 6}
f |= {7: 8}
print(sorted(f.items()))
k, v = {9: 10}.popitem()
print(k, v)
od = OrderedDict()
od['z'] = 1
od['a'] = 2
od['m'] = 3
print(list(od), list(od.items()))
od.move_to_end('z')
print(list(od))
od.move_to_end('m', last=False)
print(list(od), od.popitem())
for src in ["{}['x']", "{}.popitem()", "dict([(1, 2, 3)])", "dict([(1,)])", "{[]: 1}", "{}.pop(1)"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
s = {3, 1, 2}
s.add(4)
s.discard(9)
s.discard(1)
print(sorted(s), len(s), 2 in s, 9 in s)
print(sorted(s | {10}), sorted(s & {2, 3, 99}), sorted(s - {2}), sorted(s ^ {2, 50}))
print({1, 2} == frozenset({1, 2}), {1} < {1}, {1} <= {1}, {1} < {1, 2}, {1, 2} > {1}, {1}.issubset([1, 2]), {1, 2}.issuperset([2]))
print(set(), frozenset(), sorted(frozenset({1})), type(frozenset({1}) | {2}).__name__, type({2} | frozenset({1})).__name__)
print({1, 2}.isdisjoint([3]), {1, 2}.isdisjoint([2]))
t = s
s |= {100}
print(100 in t)
fs = frozenset({1})
g = fs
fs |= {2}
print(sorted(g), sorted(fs))
print(hash(frozenset({1, 2})) == hash(frozenset({2, 1})))
u = {1, 2, 3}
print(sorted(u.difference({1}, {2})), sorted(u.union([7])), sorted(u.symmetric_difference([3, 4])), sorted(u.intersection([2, 3, 4])))
u.difference_update(u)
print(u)
v = {1, 2, 3}
v.intersection_update([2, 3])
v.symmetric_difference_update([3, 4])
v.update([8], [9])
print(sorted(v), v.pop() in {2, 4, 8, 9})
for src in ["{1}.remove(2)", "set().pop()", "hash({1})", "{1} < [1, 2]"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
