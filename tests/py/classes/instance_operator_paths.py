# Operator methods of instances found along the class chain: in the class, in a base, after a
# later assignment to a base, returning NotImplemented (the reflected form is tried), as a
# staticmethod or classmethod, missing (TypeError), and past a native base or a tuple of bases.
class V:
    def __init__(self, x):
        self.x = x

    def __add__(self, o):
        return V(self.x + (o.x if isinstance(o, V) else o))

    def __sub__(self, o):
        return NotImplemented if isinstance(o, str) else V(self.x - o.x)

    def __rsub__(self, o):
        return "rsub " + o

    def __neg__(self):
        return V(-self.x)

    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x

    def __lt__(self, o):
        return self.x < o.x

    def __hash__(self):
        return self.x * 7

    def __getitem__(self, i):
        return self.x * i

    def __repr__(self):
        return "V(%r)" % self.x


class W(V):
    pass


class X(W):
    @staticmethod
    def __mul__(b):
        return ("static", b)

    @classmethod
    def __truediv__(cls, b):
        return ("class", cls.__name__, b)


class I(int):
    def __add__(self, o):
        return "I+" + str(int(self) + o)


class M(W, list):
    pass


a, b = W(3), X(5)
print(a + b, b + a, a + 1, a - b, "s" - a, -a, a == W(3), a != b, a < b, hash(a), a[4], b * 2, b / 4)
print(I(2) + 3, I(2) - 1, M([1]) + M([2]), sorted([X(3), W(1), V(2)]), {a: 1}[W(3)])
for expr in ["a * 2", "a - 'x'", "a @ b", "~a"]:
    try:
        print(eval(expr))
    except TypeError:
        print(expr, "TypeError")
V.__mul__ = lambda self, o: ("assigned", o)
W.__invert__ = lambda self: "inverted"
print(a * 2, ~b, b * 2)
