# Attribute loads, method loads and stores on instances: the cases the quick paths must leave to
# the general lookup, and the ones they answer themselves.

class A:
    k = 10
    def m(self):
        return "A.m"
    def only_a(self):
        return "A.only_a"
    @staticmethod
    def s(x):
        return ("static", x)
    @classmethod
    def c(cls, x):
        return (cls.__name__, x)
    f = len


class B(A):
    def m(self):
        return "B.m"


class C(B):
    pass


class D(C, A):
    pass


class Obj(object):
    def m(self):
        return "Obj.m"


class G:
    def __getattr__(self, name):
        return "getattr " + name
    def real(self):
        return "real"


class P:
    def __init__(self):
        self._v = 1
    @property
    def v(self):
        return self._v
    @v.setter
    def v(self, x):
        self._v = x * 10
    def m(self):
        return "P.m"


class S:
    def __setattr__(self, name, value):
        print("setattr", name, value)
        object.__setattr__(self, name, value)


class L(list):
    def first(self):
        return self[0]


cases = []
c = C()
cases.append(c.m())
cases.append(c.only_a())
cases.append(c.k)
cases.append(c.s(1))
cases.append(c.c(2))
cases.append(c.f([1, 2, 3]))
d = D()
cases.append(d.m())
cases.append(d.only_a())
cases.append(Obj().m())

# Loaded as values: bound methods, static and class methods, and class constants.
bm = c.m
cases.append(bm())
cases.append(bm == c.m)
cases.append(c.only_a.__name__ if hasattr(c.only_a, "__name__") else "only_a")
sm = c.s
cases.append(sm(5))
cm = c.c
cases.append(cm(6))
fl = c.f
cases.append(fl("abcd"))
cases.append(d.k + c.k)
c.k = "own k"
cases.append(c.k)
cases.append(C().k)
del c.k
cases.append(c.k)

# A member shadows a method; deleting it uncovers the method again.
b = B()
b.m = lambda: "member"
cases.append(b.m())
del b.m
cases.append(b.m())

# __class__ and __dict__ are answered before the class dict.
cases.append(b.__class__.__name__)
b.z = 3
cases.append(sorted(b.__dict__.items()))

# __getattr__ only for what the instance and class lack.
g = G()
cases.append(g.real())
cases.append(g.missing)
g.x = 5
cases.append(g.x)

# A property: the class has attribute hooks.
p = P()
cases.append(p.v)
p.v = 4
cases.append(p.v)
cases.append(p.m())

s = S()
s.a = 1
s.a = 2
cases.append(s.a)

l = L([7, 8])
cases.append(l.first())
l.append(9)
cases.append(list(l))

# A method added to the class after instances exist, then replaced.
def late(self):
    return "late"
A.late = late
cases.append(c.late())
A.late = lambda self: "later"
cases.append(c.late())
B.m = lambda self: "B.m2"
cases.append(c.m())

# Many attributes on one instance (the members table grows) and reads after deletes.
class Many:
    pass
o = Many()
names = ["a%d" % i for i in range(40)]
for i, n in enumerate(names):
    setattr(o, n, i)
for n in names[::3]:
    delattr(o, n)
cases.append(sum(getattr(o, n, 0) for n in names))
cases.append([hasattr(o, n) for n in names[:7]])
try:
    o.a0
except AttributeError as e:
    cases.append("AttributeError")
try:
    c.nothing()
except AttributeError as e:
    cases.append("AttributeError")

for x in cases:
    print(x)
