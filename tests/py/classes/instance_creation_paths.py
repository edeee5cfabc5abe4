# Instance creation finds __new__ and __init__ along the class chain: in the class itself, in a
# base, in a base's base, behind object as an explicit base, after a later assignment to the
# class, as a staticmethod or classmethod, and past a tuple of bases or a native base.
log = []


class A:
    def __init__(self, v):
        log.append(("A.__init__", type(self).__name__, v))
        self.v = v


class B(A):
    pass


class C(B):
    def __new__(cls, v):
        log.append(("C.__new__", cls.__name__, v))
        return super().__new__(cls)


class D(C):
    pass


class E(object):
    pass


class F(object):
    def __init__(self, *args, **kw):
        log.append(("F.__init__", args, sorted(kw.items())))


class G:
    pass


class H(A, F):
    pass


class L(list):
    def __init__(self, v):
        log.append(("L.__init__", v))
        super().__init__(v)


class N:
    def __new__(cls, v):
        # Not an instance of N: __init__ is not called.
        return ("made", v)

    def __init__(self, v):
        log.append(("N.__init__", v))


class S:
    @staticmethod
    def __init__(*args):
        log.append(("S.__init__ static", len(args)))


for cls, args in [(A, (1,)), (B, (2,)), (C, (3,)), (D, (4,)), (E, ()), (F, (5, 6)), (G, ()), (H, (7,)),
                  (L, ([8, 9],)), (N, (10,))]:
    o = cls(*args)
    print(cls.__name__, type(o).__name__, getattr(o, "v", None), o if cls in (L, N) else "")
print(log)
log.clear()
S()
F(1, k=2)
print(log)
log.clear()

# A later assignment to a class or a base is seen by the next instance.
G.__init__ = lambda self, v=0: log.append(("G.__init__ assigned", v))
G()
G(3)
B.__init__ = lambda self, *a: log.append(("B.__init__ assigned", a))
B()
D(5)
print(log)
log.clear()
try:
    A()
except TypeError:
    print("TypeError")


class R:
    def __init__(self):
        return 1


try:
    R()
except TypeError as e:
    print("TypeError", "int" in str(e))
