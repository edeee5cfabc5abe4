# Module, class and instance name tables as they grow, lose names and take them again: every
# name must stay reachable, deleted ones must be gone, and builtins show through again.

g = globals()
for i in range(60):
    g["v%d" % i] = i
for i in range(0, 60, 4):
    del g["v%d" % i]
print(sum(g.get("v%d" % i, 0) for i in range(60)), "v0" in g, "v1" in g)
for i in range(0, 60, 8):
    g["v%d" % i] = -i
print(sum(g.get("v%d" % i, 0) for i in range(60)))
print(v1, v8, v59)

# A builtin shadowed by a module name, then uncovered.
len = lambda x: "shadow"
print(len([1, 2]))
del len
print(len([1, 2]))


def reader():
    return (v2, abs(-v3), v16)


print(reader())
v2 = 200
print(reader())

# Class attributes added, replaced and removed while instances read them.
class K:
    pass


k = K()
for i in range(30):
    setattr(K, "c%d" % i, i)
print(sum(getattr(k, "c%d" % i) for i in range(30)))
for i in range(0, 30, 3):
    delattr(K, "c%d" % i)
print([hasattr(k, "c%d" % i) for i in range(6)])
k.c1 = "own"
print(k.c1, K.c1)
del k.c1
print(k.c1)

# Instances with one, two and three attributes: a full table and misses in it.
class One:
    def __init__(self):
        self.a = 1
    def m(self):
        return "m"


class Two(One):
    def __init__(self):
        self.a = 1
        self.b = 2


class Three(Two):
    def __init__(self):
        Two.__init__(self)
        self.c = 3


for o in (One(), Two(), Three()):
    print(type(o).__name__, o.m(), o.a, getattr(o, "b", None), getattr(o, "c", None), hasattr(o, "d"))
t = Three()
del t.b
t.d = 4
t.b = 5
print(sorted(t.__dict__.items()))
