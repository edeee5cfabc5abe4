# The VM's own float operator entries: comparisons answered at once and taken by a following
# conditional jump, in-place forms, //, % and **, true division of ints, and the general path for
# the operands they leave (ints beyond single precision, big ints, bools, other types). The
# operands are values that single precision holds exactly and results are printed to 6 digits,
# so the output is CPython's.
inf = float("inf")
nan = float("nan")
floats = [0.0, -0.0, 0.5, -2.25, 3.0, 2.0 ** 100, -(2.0 ** -100), 16777216.0, inf, -inf, nan]
ints = [0, 3, -3, 2 ** 24, -(2 ** 24), 2 ** 24 + 1, 2 ** 30 - 1, -(2 ** 30), 2 ** 31, 2 ** 100, True]


def jumps(a, b):
    # Each comparison feeds a conditional jump (both senses), a loop test and a value.
    r = ""
    r += "<" if a < b else "."
    r += ">" if a > b else "."
    r += "=" if a == b else "."
    r += "l" if a <= b else "."
    r += "g" if a >= b else "."
    r += "!" if a != b else "."
    if not a < b:
        r += "n"
    n = 0
    while a <= b and n < 1:
        n += 1
    r += str(n)
    r += str([a < b, a == b, a != b].count(True))
    return r


def g(x):
    return "%.6g" % x


for a in floats:
    print(g(a), " ".join(jumps(a, b) for b in floats))
    print(" i", " ".join(jumps(a, b) + jumps(b, a) for b in ints))


def outcome(f, a, b):
    try:
        r = f(a, b)
    except ZeroDivisionError:
        return "ZeroDivisionError"
    except OverflowError:
        return "OverflowError"
    if isinstance(r, complex):
        return "complex"
    return g(r) if isinstance(r, float) else repr(r)


ops = [
    ("//", lambda a, b: a // b), ("%", lambda a, b: a % b), ("**", lambda a, b: a ** b),
    ("/", lambda a, b: a / b),
]
values = [0.0, -0.0, 0.5, -1.5, 2.0, 4.0, -6.0, inf, nan, 0, 2, -3]
for name, f in ops:
    for a in values:
        row = [outcome(f, a, b) for b in values if isinstance(a, float) or isinstance(b, float) or name == "/"]
        print(name, repr(a), " ".join(row))


def inplace(a, b):
    x = a
    x //= b
    y = a
    y %= b
    z = a
    z **= b
    w = a
    w /= b
    return x, y, z, w


for a, b in [(-7.5, 2), (7.0, -2.0), (4.0, 0.5), (9, 2.0)]:
    print([g(v) for v in inplace(a, b)])
for a, b in [(1.0, 0.0), (1.0, 0), (1, 0), (0.0, -1.0), (0, -1.0)]:
    print([outcome(f, a, b) for _, f in ops])

# Comparisons with ints beyond single precision and with big ints take the exact path, and other
# types are answered by the general dispatch.
print(16777216.0 < 16777217, 16777216.0 == 16777217, 16777216.0 >= 16777217, 2.0 ** 31 == 2 ** 31)
print(2.0 ** 100 == 2 ** 100, 2.0 ** 100 < 2 ** 100 + 1, 1.0 == True, 0.5 < True, 0.0 == False)
for a in [0.5, 3.0]:
    for b in [None, "x", (1,), [0.5]]:
        print(a == b, a != b, end=" ")
        try:
            print(a < b)
        except TypeError:
            print("TypeError")
# Signed zeros from sums that cancel; true division of small ints.
print(0.5 - 0.5, -0.0 - 0.0, -0.0 + -0.0, 0.0 * -1, -0.0 * -0.0, -0.5 + 0.5, 0.0 - 0.0)
print(1 / 4, 7 / 2, -9 / 3, 2 ** 30 / 2 ** 29, g(-(2 ** 30) / 2), 2 ** 29 / -(2 ** 30))

# "is" and "is not" feeding a jump, and as values.
objs = [None, 0.5, 3, "s", floats]
for a in objs:
    print([("y" if a is b else "n") + ("Y" if a is not b else "N") + str(a is b) + str(a is not b) for b in objs])
