# Strs as items of compared tuples and lists and of sort keys: texts that differ at each byte
# position (in the first word, the fourth, past 16 bytes), one a prefix of the other, bytes above
# 0x7f (which order above ASCII), interned and made-at-run-time texts; sorts of plain strs and of
# ints at the small-int edges among other numbers.
base = "abcdefghijklmnopqrstuvwxyz0123456789"
texts = ["", "a", "b", "é", "z", "\x7f", "~", "ab", "aé"]
for n in (1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 33):
    t = base[:n]
    texts.append(t)
    for pos in sorted({0, n // 2, n - 1}):
        for ch in ("A", "~", "é", "\x01"):
            texts.append(t[:pos] + ch + t[pos + 1:])
    texts.append(t + "!")
texts.append("".join(["run", "-", "time"]))
texts.append("run-time")
acc = 0
for a in texts:
    for b in texts:
        r = ((1, a) < (1, b), (a,) <= (b,), [a, 0] > [b, 0], (a, 2) >= (b, 1), (a,) == (b,))
        acc = (acc * 3 + sum(x << i for i, x in enumerate(r))) % 1000000007
print(len(texts), acc)
keys = [(len(t) % 3, t) for t in texts]
print(sorted(keys)[:12], sorted(texts, key=lambda t: (-(len(t) // 8), t))[:12])
print(sorted(texts, reverse=True, key=lambda t: (t[-1:], t))[:10])
print(sorted(texts)[:9], sorted(texts, reverse=True)[:9])
M = 2 ** 30
ints = [M - 1, -M, 0, -1, M, -M - 1, 5, 2 ** 40, -(2 ** 40), 3, M - 2, 1 - M, 7]
print(sorted(ints), sorted(ints, reverse=True), sorted(ints + [2.5, True, -0.5]))
