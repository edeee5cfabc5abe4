# classes: construction, attributes, special methods, inheritance, super, properties, descriptors
class A:
    cls_attr = 'A-attr'
    def __init__(self, x):
        self.x = x
    def get(self):
        return self.x
    @staticmethod
    def smeth(v):
        return v * 2
    @classmethod
    def cmeth(cls, v):
        return cls.__name__, v
    def __repr__(self):
        return 'A(%d)' % self.x
class B(A):
    def __init__(self, x, y):
        super().__init__(x)
        self.y = y
    def get(self):
        return super().get() + self.y
a = A(3)
b = B(4, 5)
print(a.get(), b.get(), a.cls_attr, b.cls_attr, A.smeth(4), a.smeth(5), A.cmeth(1), b.cmeth(2))
print(isinstance(b, A), isinstance(a, B), issubclass(B, A), issubclass(A, object), isinstance(3, object), isinstance(b, (int, A)))
print(type(b).__name__, B.__bases__[0].__name__, type(b) is B, repr(a), str(b))
class V:
    def __init__(self, v):
        self.v = v
    def __add__(self, o):
        return V(self.v + (o.v if isinstance(o, V) else o))
    def __radd__(self, o):
        return V(o + self.v)
    def __eq__(self, o):
        return isinstance(o, V) and o.v == self.v
    def __lt__(self, o):
        return self.v < o.v
    def __len__(self):
        return self.v
    def __getitem__(self, i):
        return i * self.v
    def __contains__(self, x):
        return x == self.v
    def __call__(self, *args, **kw):
        return ('called', args, sorted(kw.items()))
    def __bool__(self):
        return self.v != 0
    def __neg__(self):
        return V(-self.v)
    def __iter__(self):
        return iter(range(self.v))
print((V(1) + V(2)).v, (V(1) + 5).v, (5 + V(1)).v, V(2) == V(2), V(2) != V(3), V(1) < V(2), len(V(4)), V(3)[2])
print(3 in V(3), 4 in V(3), V(2)(1, k=2), bool(V(0)), (-V(5)).v, list(V(3)), sorted([V(3), V(1)])[0].v)
class P:
    def __init__(self):
        self._x = 0
    @property
    def x(self):
        return self._x
    @x.setter
    def x(self, v):
        self._x = v * 10
    @x.deleter
    def x(self):
        self._x = None
p = P()
p.x = 4
print(p.x)
del p.x
print(p.x)
class Desc:
    def __get__(self, obj, objtype=None):
        return 'desc-get'
    def __set__(self, obj, value):
        obj.stored = value
class D:
    d = Desc()
dd = D()
dd.d = 'val'
print(dd.d, dd.stored)
class GA:
    def __getattr__(self, name):
        return 'missing:' + name
print(GA().anything)
class SA:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value * 2)
s = SA()
s.q = 21
print(s.q)
class L(list):
    def total(self):
        return sum(self)
l = L([1, 2, 3])
l.append(4)
print(l.total(), len(l), l[0], isinstance(l, list))
class M1:
    def who(self):
        return 'M1'
class M2:
    def who2(self):
        return 'M2'
class M3(M1, M2):
    def both(self):
        return super().who() + super().who2()
print(M3().both(), M3().who2())
class Eq:
    def __eq__(self, o):
        return True
try:
    hash(Eq())
    print('hashable')
except TypeError:
    print('unhashable')
class Plain:
    pass
print(hash(Plain()) is not None, Plain().__class__.__name__)
K = type('K', (), {'z': 1})
print(K.z, K.__bases__ == (object,), K().z)
class BadInit:
    def __init__(self):
        return 1
try:
    BadInit()
except TypeError:
    print('init returned non-None')
try:
    class X(list, dict):
        pass
except TypeError:
    print('layout conflict')
try:
    issubclass(3, int)
except TypeError:
    print('arg 1 must be a class')
class WithDict:
    def __init__(self):
        self.a = 1
w = WithDict()
dcopy = w.__dict__
print(sorted(dcopy.items()))
class Counter:
    count = 0
    def __init__(self):
        Counter.count += 1
Counter(); Counter()
print(Counter.count)
