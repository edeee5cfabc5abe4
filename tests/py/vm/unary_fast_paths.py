# Unary minus, plus and invert (and not) on small ints at the edges of the small-int range, where
# the result leaves it, and on the other kinds of operand: bools, floats, big ints, classes with
# their own methods, and operands that have none.
M = 2 ** 30
vals = [0, 1, -1, 2, -2, M - 1, -M, M - 2, 1 - M, M, -M - 1, 2 ** 31, -2 ** 31, 2 ** 62, -2 ** 62 - 5,
        True, False, 2.5, -0.0, 0.0, 1e30, -3.75, 0.1, float("inf"), float("-inf"), float("nan")]
for v in vals:
    r = [-v, +v, not v]
    if not isinstance(v, float):
        r.append(~v)
    print(repr(v), r, [type(x).__name__ for x in r], -v == 0 - v, -(-v) == v)
x = -M
y = -x
print(y, type(y).__name__, y - 1, -y, -y == x, -(M - 1) - 1 == x, ~x, ~(M - 1), ~~x)
acc = 0
for i in range(-M, -M + 5):
    acc += -i
for i in range(M - 5, M):
    acc += -i + ~i
print(acc)
f = 1.5
for i in range(6):
    f = -f * 3
    print(f, -f, -(-f) == f, -f + f, -f * 0.0, -(f * 0.0))


class Num:
    def __init__(self, v):
        self.v = v

    def __neg__(self):
        return Num(-self.v * 10)

    def __pos__(self):
        return "pos"

    def __invert__(self):
        return self.v

    def __repr__(self):
        return "Num(%r)" % self.v


class Sub(int):
    def __neg__(self):
        return "neg of %d" % int(self)


print(-Num(3), +Num(3), ~Num(4), -(-Num(M)), -Sub(5), +Sub(5), ~Sub(5), -Sub(-M))
for bad in ("a", [1], None, (1,), {}):
    for op in (lambda o: -o, lambda o: +o, lambda o: ~o):
        try:
            op(bad)
            print("no error", repr(bad))
        except TypeError:
            print("TypeError", type(bad).__name__)
