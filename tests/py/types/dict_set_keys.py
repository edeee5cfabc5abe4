# Dict and set keys: small ints, equal keys of other types, strings made at run time, deletions.

d = {}
for i in range(3000):
    d[i % 97] = d.get(i % 97, 0) + i
print(len(d), d[0], d[96], sum(d.values()))

# 1, 1.0 and True are one key; -1 and -2 differ; big ints beside small ones.
e = {1: "int"}
e[1.0] = "float"
e[True] = "bool"
print(e, len(e))
e[-1] = "m1"
e[-2] = "m2"
e[2 ** 40] = "big"
e[2 ** 40 + 0] = "big2"
print(sorted(e.items(), key=lambda kv: kv[0]))
print(e.get(1), e.get(1.0), e.get(2.0), e.get(-1), e.get(2 ** 40))

# Keys whose hashes collide in a small table, then removed and looked up again.
f = {}
for k in (0, 6, 12, 18, 24, 30):
    f[k] = k
for k in (6, 18):
    del f[k]
print([f.get(k) for k in (0, 6, 12, 18, 24, 30)], len(f))
f[6] = "back"
print(sorted(f.items()))

# String keys: interned and made at run time are the same key.
g = {"abc": 1}
key = "".join(["a", "b", "c"])
print(g[key], key in g)
g[key] = 2
print(g, len(g))
g[3] = "three"
print(g["abc"], g.get("".join(["x", "y"])), g[3])

# Sets of ints and equal floats.
s = set()
for v in range(0, 5000, 7):
    s.add(v % 101)
print(len(s), sorted(s)[:5])
s.add(1.0)
s.add(True)
print(len(s), 1 in s, 1.0 in s, 100.0 in s, 101 in s)
s.discard(1)
print(len(s), 1 in s)

# Removals: a heap string key from an all-interned dict, ordered dicts, keys equal by __eq__.
h = {"alpha": 1, "beta": 2, "gamma": 3}
del h["".join(["be", "ta"])]
print(sorted(h), h.pop("".join(["gam", "ma"])), h.pop("nope", "default"), h)
try:
    del h[5]
except KeyError as e:
    print("KeyError", e)

from collections import OrderedDict
od = OrderedDict()
for k in ("c", "a", "b", 3, 1):
    od[k] = str(k)
del od["a"]
od["a"] = "again"
print(list(od.items()), od.pop(3), list(od))


class Key:
    def __init__(self, v):
        self.v = v
    def __hash__(self):
        return self.v % 5
    def __eq__(self, other):
        return isinstance(other, Key) and other.v == self.v


kd = {}
for v in range(12):
    kd[Key(v)] = v
print(len(kd), kd[Key(7)], Key(11) in kd, Key(12) in kd)
del kd[Key(7)]
print(len(kd), Key(7) in kd, kd.get(Key(2)))
try:
    kd[[1]] = 2
except TypeError:
    print("TypeError unhashable")

# Small-int keys whose probes pass other kinds of keys: equal floats and bools, strs, big ints.
fk = {float(i): i for i in range(0, 400, 3)}
fk[True] = "true"
fk["7"] = "str"
fk[2 ** 40] = "big"
print(fk[3], fk.get(4), fk[399], 1 in fk, fk[1], fk.get(7), fk["7"], len(fk))
fk[6] = "six"
del fk[9]
print(fk[6.0], fk.get(9.0), len(fk), sorted(k for k in fk if isinstance(k, int) and not isinstance(k, bool))[:3])
ik = {}
for i in range(500):
    ik[(i * 7) % 311] = ik.get((i * 7) % 311, 0) + 1
print(len(ik), ik[0], ik[310], sum(ik.values()), ik.get(311), ik.get(0.0), ik.get(False))
