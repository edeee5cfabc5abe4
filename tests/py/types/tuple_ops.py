# tuple and namedtuple
from collections import namedtuple
t = (1, 2, 3)
print(t, (1,), (), t[1], t[-1], t[1:], t[:0], len(t))
print(tuple() is (), tuple(t) is t, tuple([1, 2]), tuple('ab'), tuple(range(3)))
print(t + (4,), t * 2, (1, 2) * 0, 2 * (7,))
print((1, 2) < (1, 3), (1, 2) == (1, 2), (1, 2) == [1, 2], (2,) > (1, 9), (1, 2) >= (1, 2))
print(t.count(2), t.index(3), hash((1, 2)) == hash((1, 2)))
a, b, c = t
print(a, b, c)
first, *rest = t
print(first, rest)
*init, last = t
print(init, last)
P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, p.x, p.y, p[0], p == (1, 2), len(p), isinstance(p, tuple))
Q = namedtuple('Q', ['a', 'b', 'c'])
q = Q(*range(3))
print(q, q.c, list(q))
for src in ["P(1)", "P(1, x=2)", "P(1, 2, z=3)", "t[5]", "t['a']"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
try:
    p.x = 3
except AttributeError:
    print('read-only')
for i, v in enumerate(t):
    print(i, v)
