# Function, closure, property, module and object behaviour.
import builtins
import sys
def err(f):
    try:
        r = f()
        print('ok', repr(r))
    except Exception as e:
        print(type(e).__name__, e)

def named(a, b=2):
    return a + b
r = repr(named)
print(r.startswith('<function named at 0x') and r.endswith('>'), named.__name__, type(named.__name__).__name__)
print(named.__globals__ is globals(), (lambda: 0).__name__)
err(lambda: abs(x=1))
err(lambda: chr(65, 66))

def make(n):
    cells = [n, n * 2]
    a_, b_ = cells
    def inner(p, q, r, s, *rest, **kw):
        return a_ + b_ + p + q + r + s, rest, sorted(kw)
    return inner
clo = make(1)
print(clo(1, 2, 3, 4), clo(1, 2, 3, 4, 5, 6, k=7, j=8), clo.__name__)
def counter_pair():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    def get():
        return n
    return inc, get
inc, get = counter_pair()
inc(); inc()
print(get(), [f() for f in [lambda i=i: i for i in range(3)]])
fs = []
for i in range(3):
    fs.append(lambda: i)
print([f() for f in fs])

p1 = property(None, None, None, 'doc')
p2 = property(doc='doc')
print(type(p1).__name__, type(p2).__name__)
err(lambda: property(fget=len))
err(lambda: property(1, 2, 3, 4, 5))
class Pr:
    def _g(self):
        return self._v
    def _s(self, v):
        self._v = v * 2
    v = property(_g)
    v = v.setter(_s)
    w = v.deleter(lambda self: print('del w'))
o = Pr()
o.v = 5
print(o.v, o.w)
del o.w
err(lambda: delattr(o, 'v'))

def my_print(*a, **k):
    sys.stdout.write('patched:' + ' '.join(str(x) for x in a) + '\n')
builtins.print = my_print
print('hello', 1)
del builtins.print
print('restored')
builtins.abs = lambda x: 'fake'
print(abs(-3))
del builtins.abs
print(abs(-3))

class User:
    pass
u = User()
object.__setattr__(u, 'x', 1)
print(u.x)
object.__delattr__(u, 'x')
print(hasattr(u, 'x'))
err(lambda: object.__delattr__(u, 'x'))
err(lambda: object.__setattr__(object(), 'x', 1))
err(lambda: object.__setattr__([], 'x', 1))
err(lambda: object.__new__(int))
class Hooked:
    def __setattr__(self, name, value):
        print('hook', name)
h = Hooked()
h.a = 1
object.__setattr__(h, 'b', 2)
print(hasattr(h, 'a'), h.b)
err(lambda: object(1))
print(type(object()).__name__, object.__init__(u))
mod = sys.modules[__name__] if __name__ in sys.modules else None
print(__name__, type(sys).__name__, repr(sys).startswith("<module 'sys'"))
err(lambda: setattr(sys, 'nonexistent_attr', 1))
import gc
err(lambda: setattr(gc, 'newattr', 1))
print(sys.__name__, type(sys.__dict__).__name__)
