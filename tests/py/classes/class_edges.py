# Class corner cases: subclassed classes, __new__, native bases, __dict__ copies, __getattr__
# reach, descriptors with __set_name__, super through several bases, type() and super() errors.
def err(f):
    try:
        r = f()
        print('ok', repr(r))
    except Exception as e:
        print(type(e).__name__, e)

class A:
    pass
class B(A):
    pass
A.meth = lambda self: 'added'
print(B().meth())
def add_prop():
    A.p = property(lambda self: 1)
err(add_prop)
class Fresh:
    pass
Fresh.p = property(lambda self: 'prop')
print(Fresh().p)
err(lambda: type('X', (list, dict), {}))
class BadInit:
    def __init__(self):
        return 1
err(BadInit)
err(lambda: type('T', (), {})().__class__.__bases__)
T = type('T', (), {'a': 1})
print(T.__bases__ == (object,), T.__name__, T().a, type(T()) is T)
err(lambda: type('x', 'y'))
err(lambda: type(1, (), {}))
err(lambda: type('Z', (1,), {}))
err(lambda: type('Z', (bool,), {}))
err(lambda: super(1, 2))
err(lambda: super(int, 'x'))
err(lambda: issubclass(3, int))
err(lambda: issubclass(int, 3))
err(lambda: isinstance(1, (str, 3)))
print(isinstance(None, object), isinstance(int, object), isinstance(len, object), issubclass(bool, (str, object)))

class N:
    def __new__(cls, x):
        if x < 0:
            return 'negative'
        o = object.__new__(cls)
        o.made = True
        return o
    def __init__(self, x):
        self.x = x
n = N(3)
print(n.made, n.x, N(-1))
class Other:
    def __new__(cls):
        return A()
    def __init__(self):
        print('not called')
print(type(Other()).__name__)

class LazyList(list):
    def __init__(self, *args):
        self.note = 'no super'
ll = LazyList([1, 2, 3])
print(ll, len(ll), ll.note, ll[1], sum(ll), sorted(LazyList('cab')))
class D(dict):
    def __init__(self, **kw):
        super().__init__(**kw)
        self.extra = 1
d = D(a=1)
print(d['a'], d.extra, len(d), list(d))

class W:
    def __init__(self):
        self.a = 1
w = W()
dc = w.__dict__
err(lambda: dc.__setitem__('b', 2))
print(sorted(w.__dict__), hasattr(w, 'b'))

seen = []
class GA:
    real = 5
    def __getattr__(self, name):
        seen.append(name)
        return 'ga:' + name
g = GA()
print(g.real, g.missing, seen)
err(lambda: g.__setattr__)
print(seen)

class Named:
    def __set_name__(self, owner, name):
        self.where = (owner.__name__, name)
    def __get__(self, obj, objtype=None):
        return ('get', self.where, obj is None)
class HasNamed:
    first = Named()
    second = Named()
print(HasNamed().first, HasNamed().second)

class DelDesc:
    def __get__(self, obj, t=None):
        return 'dd'
    def __delete__(self, obj):
        print('deleting via descriptor')
class HD:
    x = DelDesc()
hd = HD()
del hd.x
class HSA:
    def __delattr__(self, name):
        print('delattr', name)
hsa = HSA()
del hsa.anything

class P1:
    def only_in_p1(self):
        return 'p1'
class P2:
    def only_in_p2(self):
        return 'p2'
    def both(self):
        return 'p2-both'
class C(P1, P2):
    def call(self):
        return super().only_in_p2(), super().only_in_p1(), super().both()
print(C().call(), C.__bases__ == (P1, P2))
class Gp:
    def who(self):
        return 'Gp'
class Par(Gp):
    pass
class Ch(Par):
    def who(self):
        return 'Ch>' + super().who()
print(Ch().who(), super(Par, Ch()).who())

class EqOnly:
    def __eq__(self, o):
        return False
class Neither:
    pass
class HashInt:
    def __hash__(self):
        return 2**40 + 7
err(lambda: hash(EqOnly()))
x = Neither()
print(hash(x) == hash(x), hash(HashInt()) == hash(HashInt()))
class Callable:
    def __call__(self, *a, **k):
        return a, k
print(Callable()(1, b=2), callable(Callable()), callable(Neither()))
err(lambda: Neither()())
class Rep:
    def __repr__(self):
        return 'Rep!'
class StrOnly:
    def __str__(self):
        return 'str-only'
print(Rep(), str(Rep()), [Rep()], StrOnly(), '%s' % StrOnly())
class MyErr(Exception):
    pass
print(repr(MyErr('m')), str(MyErr('m', 2)))
class BoolLen:
    def __len__(self):
        return 0
print(bool(BoolLen()), not BoolLen())
class St:
    @staticmethod
    def sm():
        return 'sm'
    @classmethod
    def cm(cls):
        return cls
print(St.sm(), St().sm(), St.cm() is St, St().cm() is St)
