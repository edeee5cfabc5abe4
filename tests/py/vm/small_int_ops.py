# Each binary operator with a small-int entry of its own, plain and in-place, at the small-int
# edges (results that leave the range, division by zero, mixed with other types).
M = 2 ** 30
vals = [0, 1, -1, 2, -3, 7, M - 1, -M, M // 2, -(M // 2) - 1, 12345, -99991]
def run(a, b):
    r = [a < b, a > b, a == b, a <= b, a >= b, a != b, a + b, a - b, a * b, a & b, a | b, a ^ b]
    x = a; x += b; r.append(x)
    x = a; x -= b; r.append(x)
    x = a; x *= b; r.append(x)
    x = a; x &= b; r.append(x)
    x = a; x |= b; r.append(x)
    x = a; x ^= b; r.append(x)
    try:
        r.append(a % b)
        r.append(a // b)
        x = a; x %= b; r.append(x)
        x = a; x //= b; r.append(x)
    except ZeroDivisionError as e:
        r.append("ZeroDivisionError")
    return r
acc = 0
for a in vals:
    for b in vals:
        r = run(a, b)
        for v in r:
            acc = (acc * 31 + (7 if isinstance(v, str) else int(v))) % 1000000007
        if a in (M - 1, -M) or b in (0, -1):
            print(a, b, r)
print(acc)
print(3 < 2.5, 3 + 2.5, 3 * 2.5, 7 % 2.5, 7 // 2.5, run(True, 3), run(2, True))
s = "ab"; s += "c"; print(s, "ab" < "b", [1] * 3, [1, 2] + [3])
try:
    1 + "a"
except TypeError as e:
    print("TypeError")

# Comparisons taken straight by the conditional jump after them (if, while, not, elif chains).
def branches(a, b):
    out = []
    if a < b:
        out.append("lt")
    if a > b:
        out.append("gt")
    if a == b:
        out.append("eq")
    if not a <= b:
        out.append("not le")
    if a >= b:
        out.append("ge")
    elif a != b:
        out.append("ne")
    n = 0
    while a + n < b and n < 3:
        n += 1
    while not n >= 5:
        n += 2
    return out, n
for a, b in [(0, 0), (1, 2), (2, 1), (-M, M - 1), (M - 1, -M), (5, 5.5), (2.5, 2), (True, 1)]:
    print(a, b, branches(a, b))

# Small-int literals at the edges of their 7-bit groups, both signs.
print([0, 1, -1, 63, 64, -64, -65, 127, 128, -128, -129, 8191, 8192, -8192, -8193, 16383, 16384,
       1048575, 1048576, -1048576, -1048577, 134217727, 134217728, -134217728, -134217729,
       1073741823, -1073741824, 1073741824, -1073741825, 2147483647, -2147483648])
