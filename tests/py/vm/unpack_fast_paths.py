# Unpacking an exact tuple of the right length is done by the VM itself; tuples of another
# length, tuple subclasses, lists and iterators take the general path with its errors.
class T(tuple):
    pass


pairs = [(i, i * i) for i in range(5)]
total = 0
for a, b in pairs:
    total += a * 10 + b
print(total)
for n in range(1, 7):
    t = tuple(range(n))
    for src in ["a, = t", "a, b = t", "a, b, c = t", "a, b, c, d, e, f = t", "a, b = T(t)", "a, b = list(t)",
                "a, b = iter(t)", "(a, b), c = (t[:2], t[-1:])"]:
        env = {"t": t, "T": T}
        try:
            exec(src, env)
            print(n, src, [env[k] for k in "abcdef" if k in env])
        except (ValueError, TypeError) as e:
            print(n, src, type(e).__name__)
x, y, z = (1, (2, 3), [4])
print(x, y, z)
