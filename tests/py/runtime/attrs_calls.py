# Attribute lookup, binding rules, stores, star calls and their error texts.
def err(f):
    try:
        r = f()
        print('ok', repr(r))
    except Exception as e:
        print(type(e).__name__, e)

ap = list.append
err(lambda: ap((1,), 2))
l = []
ap(l, 5)
print(l)
class A:
    f = len
    def m(self):
        return 'm'
    @classmethod
    def c(cls):
        return cls.__name__
    @staticmethod
    def s(*a):
        return a
    @property
    def ro(self):
        return 'ro'
    wo = property(None, lambda self, v: print('set', v))
class B(A):
    pass
a = A()
print(a.f is len, a.f('abc'), B.c(), B().c(), a.c(), A.s(1), a.s(2), a.ro)
err(lambda: a.wo)
a.wo = 3
err(lambda: setattr(a, 'ro', 1))
err(lambda: delattr(a, 'ro'))
err(lambda: a.nothing)
err(lambda: A.nothing)
err(lambda: (1).nothing)
err(lambda: setattr(1, 'x', 2))
err(lambda: setattr([], 'append', 2))
err(lambda: 5())
err(lambda: 'abc'(1))
bm1, bm2 = a.m, a.m
print(bm1 == bm2, hash(bm1) == hash(bm2), bm1 is bm2, bm1(), a.m == A().m)
it = iter([7, 8])
nx = it.__next__
print(nx(), nx())
g = (i for i in range(3))
print(g.__next__(), next(g))

def f(*args, **kw):
    return args, sorted(kw.items())
print(f(*range(3), **{'a': 1}))
print(f(1, *(2, 3), 4, *[5], x=1, **{'y': 2}, z=3))
print(f(*(i for i in range(40))))
print(f(*'ab', *{'c': 0}))
class Mapping:
    def keys(self):
        return ['k1', 'k2']
    def __getitem__(self, k):
        return k.upper()
print(f(**Mapping()))
def g(a, b, c=3, *, d, e=5):
    return a, b, c, d, e
print(g(1, 2, d=4), g(*[1, 2, 9], **{'d': 0, 'e': 1}))
for call in [lambda: g(1), lambda: g(1, 2), lambda: g(1, 2, 3, 4, d=1), lambda: g(1, 2, d=1, z=2),
             lambda: g(1, 2, a=1, d=2), lambda: f(**{1: 2}), lambda: len(x=1), lambda: len(),
             lambda: len(1, 2), lambda: isinstance(1), lambda: (lambda: 0)(1),
             lambda: (lambda a: 0)(), lambda: (lambda a, b: 0)(1), lambda: (lambda *, k: 0)(),
             lambda: g(c=1, d=2), lambda: g(b=1, d=2)]:
    err(call)
class Slots:
    def __getattr__(self, name):
        if name == 'special':
            return 42
        raise AttributeError(name)
s = Slots()
print(s.special, getattr(s, 'other', 'dflt'), hasattr(s, 'other'))
s.x = 1
print(s.x)
