# Sort keys that only pick from the item (items at constant indexes, negated, in a tuple or
# alone) give what calling the key gives: every shape of such a key, items the picking cannot
# answer (other types, subclasses, big ints, the smallest small int, bools, out-of-range
# indexes), keys of mixed shapes, reverse, and the errors a key call raises.
def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__)


words = "drive flash python pin bus display radio tick sleep button light serial file".split()
counts = {}
x = 7
for i in range(400):
    x = (x * 1103515245 + 12345) % 2147483648
    w = words[(x >> 8) % len(words)] + "-" + words[(x >> 16) % len(words)]
    counts[w] = counts.get(w, 0) + 1 + (x >> 20) % 5
items = list(counts.items())
show("count desc", lambda: sorted(items, key=lambda kv: (-kv[1], kv[0]))[:8])
show("count asc", lambda: sorted(items, key=lambda kv: (kv[1], kv[0]))[-8:])
show("reverse", lambda: sorted(items, key=lambda kv: (kv[1], kv[0]), reverse=True)[:8])
show("name", lambda: sorted(items, key=lambda kv: kv[0])[:5])
show("from end", lambda: sorted(items, key=lambda kv: (-kv[-1], kv[-2]))[:5])

rows = [(i, (i * 37) % 101, ("r%03d" % ((i * 53) % 97), -i)) for i in range(97)]
show("nested", lambda: sorted(rows, key=lambda r: r[2][0])[:4])
show("nested neg", lambda: sorted(rows, key=lambda r: (-r[2][1], r[0]))[:4])
show("neg neg", lambda: sorted(rows, key=lambda r: - -r[1])[:4])
show("whole", lambda: sorted(rows, key=lambda r: r)[-3:])
show("tuple item", lambda: sorted(rows, key=lambda r: r[2])[:3])
show("three", lambda: sorted(rows, key=lambda r: (r[1] % 2 == 0, r[1]))[:3])
wide = [tuple((i * k) % 89 for k in range(70)) for i in range(30)]
# Indexes far beyond any item.
try:
    sorted([(3, 1), (1, 2)], key=lambda t: t[-32768])
except IndexError:
    print("index -32768 IndexError")
try:
    sorted([(3, 1), (1, 2)], key=lambda t: t[-32767])
except IndexError:
    print("index -32767 IndexError")
try:
    sorted([(3, 1), (1, 2)], key=lambda t: (t[0], t[40000]))
except IndexError:
    print("index 40000 IndexError")
show("big index", lambda: [t[1] for t in sorted(wide, key=lambda t: (t[65], -t[-40]))])

# Lists and tuples mixed, subclasses, dicts and strs as items.
class Rev(tuple):
    def __getitem__(self, i):
        return -tuple(self)[i]

mixed = [[3, "c"], (1, "a"), Rev((2, "b")), [5, "e"], (4, "d")]
show("rev subclass", lambda: sorted(mixed[:2] + [Rev((2, 0))] + mixed[3:], key=lambda m: m[0]))
show("list and tuple", lambda: sorted([[3, "c"], (1, "a"), [5, "e"], (4, "d")], key=lambda m: -m[0]))
show("dict items", lambda: sorted([{0: 3}, {0: 1}, {0: 2}], key=lambda d: d[0]))
show("str items", lambda: sorted(["pear", "fig", "apple"], key=lambda s: s[1]))

# Values negation leaves to the operator.
nums = [(2 ** 40, "a"), (-(2 ** 30), "b"), (2 ** 30 - 1, "c"), (True, "d"), (2.5, "e"), (-0.0, "f"),
        (float("inf"), "g"), (-(2 ** 70), "h"), (7, "i"), (-3.25, "j")]
show("negate", lambda: sorted(nums, key=lambda n: (-n[0], n[1])))
show("negate one", lambda: [n[1] for n in sorted(nums, key=lambda n: -n[0])])
show("negate item", lambda: sorted([3, -7, 2 ** 40, 5, 2.5, -(2 ** 30)], key=lambda n: -n))
show("negate bool", lambda: sorted([(False, 1), (3, 2), (True, 3)], key=lambda n: -n[0]))

# A key that is a tuple for some items and not for others; unorderable keys.
show("shapes", lambda: sorted([((1, 2),), (3,), ((0, 1),)], key=lambda s: s[0]))
show("shapes ok", lambda: sorted([((1, 2),), ((1, 1),), ((0, 5),)], key=lambda s: s[0]))
show("unorderable", lambda: sorted([(1, "a"), ("b", 2)], key=lambda s: (s[0],)))

# Errors from the key are the call's own.
show("index error", lambda: sorted([(1, 2), (3,), (0, 1)], key=lambda s: (s[1], s[0])))
show("type error", lambda: sorted([(1, 2), 5, (0, 1)], key=lambda s: s[0]))
show("neg error", lambda: sorted([("a",), ("b",)], key=lambda s: -s[0]))
lst = [(2, 1), (1, 3), (3, 0)]
try:
    lst.sort(key=lambda s: (s[1], s[2]))
except IndexError:
    print("partly sorted", sorted(lst))

# Keys that do more than pick are called as before.
n = 1
show("closure", lambda: sorted(rows[:20], key=lambda r: r[n])[:3])
show("default", lambda: sorted(rows[:20], key=lambda r, k=1: -r[k])[:3])
show("global", lambda: sorted(rows[:20], key=lambda r: r[1] + len(words))[:3])
calls = []
show("side effect", lambda: sorted([(3, 1), (1, 2), (2, 3)], key=lambda r: calls.append(r) or r[0]))
print(len(calls) >= 3)
