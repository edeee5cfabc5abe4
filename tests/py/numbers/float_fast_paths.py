# The VM answers float arithmetic and comparisons itself: a table of operands at the edges
# (signed zeros, the largest and smallest single-precision values, infinities, NaN, small ints)
# against every operator it answers, with the in-place forms and a comparison feeding a jump.
# sum takes the float type's own path: its answers must agree. (The table itself is in single
# precision, so its expected text is this system's own.)
inf = float("inf")
nan = float("nan")
floats = [0.0, -0.0, 1.5, -2.25, 3.0e38, -3.0e38, 1e-38, 1e-45, inf, -inf, nan]
ints = [0, 1, -7, 1000003]
ops = [
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("/", lambda a, b: a / b), ("<", lambda a, b: a < b), (">", lambda a, b: a > b),
    ("==", lambda a, b: a == b), ("!=", lambda a, b: a != b), ("<=", lambda a, b: a <= b),
    (">=", lambda a, b: a >= b),
]


def outcome(f, a, b):
    try:
        return repr(f(a, b))
    except ZeroDivisionError:
        return "ZeroDivisionError"


for name, f in ops:
    for a in floats + ints:
        row = [outcome(f, a, b) for b in floats + ints if isinstance(a, float) or isinstance(b, float)]
        print(name, repr(a), " ".join(row))

disagree = []
for a in floats + ints:
    for b in floats + ints:
        if isinstance(a, float) or isinstance(b, float):
            if repr(a + b) != repr(sum([b], a)):
                disagree.append(("+", a, b))
print(disagree)

x = 1.5
x += 2
x *= 2.0
x -= 0.5
x /= 2
print(x)
print([v for v in floats if v < 1.0], [v for v in floats if not v >= 0.0])
