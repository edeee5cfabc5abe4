# An instance's members table is reserved at the size its class's last instance reached, and
# grows inside that room: every layout must be the one a table grown from empty would have, so
# the order of __dict__ is compared with that of an instance of a class seen for the first time.
# Sizes vary between instances of one class (larger, smaller, none), deletions leave holes, and
# growth goes past the reserved room.
seqs = [
    [],
    ["x", "y", "z"],
    ["z", "y", "x"],
    ["centre", "r2", "colour", "shine"],
    ["a%d" % i for i in range(7)],
    ["k%d" % (i * 7 % 13) for i in range(13)],
    ["b", "a", "d", "c", "f", "e", "h", "g", "j", "i"],
    # names whose slots, grown from empty, differ from those of a table made at the final size
    ["q49", "q50", "q51", "q52"],
    ["q%d" % i for i in range(77, 82)],
    ["q%d" % i for i in range(91, 97)],
    ["q%d" % i for i in range(7, 17)],
]


def fill(o, keys):
    for k in keys:
        setattr(o, k, len(k))
    return o


def fresh(keys):
    return list(fill(type("Fresh", (), {})(), keys).__dict__)


def init(self, keys):
    fill(self, keys)


results = []
for before in seqs:
    for keys in seqs:
        C = type("C", (), {"__init__": init})
        C(before)
        o = C(keys)
        same = list(o.__dict__) == fresh(keys)
        values = all(getattr(o, k) == len(k) for k in keys)
        results.append(same and values and sorted(o.__dict__) == sorted(set(keys)))
print(results.count(True), len(results))


class P:
    def __init__(self, n):
        for i in range(n):
            setattr(self, "p%d" % i, i)
            # read back while the table grows
            assert getattr(self, "p%d" % i) == i and getattr(self, "p0") == 0


def thin(o, n):
    for i in range(0, n, 2):
        delattr(o, "p%d" % i)
    o.extra = "e"
    return list(o.__dict__)


for n in [5, 0, 12, 3, 20, 1, 6]:
    p = P(n)
    print(n, len(p.__dict__), hasattr(p, "p%d" % n), [getattr(p, "p%d" % i) for i in range(n)] == list(range(n)))
    order = thin(p, n)
    print(sorted(order) == sorted(["p%d" % i for i in range(1, n, 2)] + ["extra"]),
          order == thin(fill(type("Fresh", (), {})(), ["p%d" % i for i in range(n)]), n))


# Deleting and adding again in a reserved table keeps the layout of a grown one.
class D:
    def __init__(self):
        self.a, self.b, self.c, self.d, self.e = 1, 2, 3, 4, 5


D()
d = D()
del d.b
d.f = 6
del d.a
d.a = 7
f = type("F", (), {})()
f.a, f.b, f.c, f.d, f.e = 1, 2, 3, 4, 5
del f.b
f.f = 6
del f.a
f.a = 7
print(list(d.__dict__) == list(f.__dict__), sorted(d.__dict__.items()))


# Subclasses of native types and instances without __init__ take the same tables.
class L(list):
    def __init__(self, n):
        super().__init__(range(n))
        self.n = n
        self.m = n * 2


L(3)
l = L(4)
print(l, l.n, l.m, sorted(l.__dict__))
try:
    P(2).missing
except AttributeError:
    print("AttributeError")
