# list.sort and sorted with a key: the key is called on the pivot once per pass and again for
# every comparison of an item, in the order the quicksort makes them; the keys' own comparisons
# (tuples of small ints and strs, other numbers, items with their own ordering), keys and
# comparisons that raise part-way and what they leave in the list.
def sort_list(l, **kw):
    l.sort(**kw)


M = 2 ** 30
words = ["pin", "bus", "tick", "font", "byte", "word", "pin-bus", "bus-pin", "a", "", "pin"]
data = [(words[(i * 7) % len(words)], (i * 5) % 4) for i in range(23)]
nums = [(i * 37) % 19 - 9 for i in range(19)]


def counted(fn):
    calls = []

    def key(x):
        calls.append(x)
        return fn(x)
    return key, calls


key_cases = [
    ("count-then-word", data, lambda kv: (-kv[1], kv[0])),
    ("word-then-count", data, lambda kv: (kv[0], kv[1])),
    ("word", data, lambda kv: kv[0]),
    ("count", data, lambda kv: kv[1]),
    ("neg-int", nums, lambda x: -x),
    ("int-limits", [M - 1, -M, 0, -1, M - 2, 1 - M, 3], lambda x: (-x, x)),
    ("big-first", nums, lambda x: (x * M * 4, -x)),
    ("float-first", nums, lambda x: (x / 4, x)),
    ("mixed-len", nums, lambda x: (x % 3,) if x % 2 else (x % 3, str(x))),
    ("nested", nums, lambda x: ((x % 2, x % 3), x)),
    ("equal", [5] * 9, lambda x: (1, "a")),
    ("sorted", list(range(12)), lambda x: (x, "")),
    ("backwards", list(range(12, 0, -1)), lambda x: (x, "")),
]
for name, items, fn in key_cases:
    for rev in (False, True):
        key, calls = counted(fn)
        out = sorted(items, key=key, reverse=rev)
        print(name, rev, len(calls), calls[:8], out)


# Items with their own ordering: every comparison is a call of __lt__.
class Box:
    n_lt = 0

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        Box.n_lt += 1
        return self.v < other.v

    def __eq__(self, other):
        return self.v == other.v

    def __repr__(self):
        return "B%d" % self.v


for rev in (False, True):
    Box.n_lt = 0
    l = [Box(v) for v in nums]
    sort_list(l, reverse=rev)
    print("box", rev, Box.n_lt, l)
    Box.n_lt = 0
    key, calls = counted(lambda b: (b.v % 3, b))
    l = [Box(v) for v in nums]
    sort_list(l, key=key, reverse=rev)
    print("box-key", rev, Box.n_lt, len(calls), l)


# The list looks empty to the key while it is sorted.
seen = []
l = list(nums)
sort_list(l, key=lambda x: (seen.append(len(l)), x)[1])
print(l, len(seen), set(seen))


# A key or comparison that raises leaves the list partly sorted, with all its items.
def raises_at(n, fn):
    state = [0]

    def key(x):
        state[0] += 1
        if state[0] == n:
            raise ValueError(n)
        return fn(x)
    return key, state


for n in (1, 2, 9, 30, 60):
    key, state = raises_at(n, lambda kv: (-kv[1], kv[0]))
    l = list(data)
    try:
        sort_list(l, key=key)
        print("no error", n, state[0])
    except ValueError as e:
        print("raised", e.args, state[0], len(l), l[:6], sorted(l) == sorted(data))
# From the n-th call on the keys' second items are ints, which do not order with strs.
for n in (1, 17, 40):
    state = [0]

    def key(x):
        state[0] += 1
        return (x % 3, "s" if state[0] < n else 0)
    l = list(nums)
    try:
        sort_list(l, key=key)
        print("no error", n, state[0], l)
    except TypeError:
        print("TypeError", n, state[0], l)


# Key functions of every kind, each call counted: a closure, defaults, a bound method, a
# built-in, * parameters, a handler and many locals in the body, a key that sorts itself.
def make_closure(scale):
    return lambda x: (x % scale, -x)


class Keyer:
    def __init__(self):
        self.n = 0

    def key(self, x):
        self.n += 1
        return (x % 4, x)


def star_key(*args):
    return (-args[0], len(args))


def guarded_key(x):
    try:
        return (10 // (x % 5), x)
    except ZeroDivisionError:
        return (-1, x)


def wide_key(x):
    a = x + 1; b = a * 2; c = b - 3; d = c % 7; e = d + a; f = e * 0; g = f + d; h = g - a
    i = h + b; j = i % 5; k = j + 1; m = k * 2; n = m - 1; o = n % 3; p = o + d; q = p - o
    return (q, j, x)


def sorting_key(x):
    return (sorted([x % 3, x % 5, -x]), x)


kinds = [("closure", make_closure(4)), ("defaults", lambda x, d=3: (x % d, x)), ("bound", Keyer().key),
         ("builtin", abs), ("star", star_key), ("handler", guarded_key), ("wide", wide_key),
         ("sorting", sorting_key)]
for name, fn in kinds:
    key, calls = counted(fn)
    print(name, sorted(nums, key=key), len(calls))
for bad in (lambda: 0, lambda a, b: 0, 5):
    try:
        sorted(nums, key=bad)
    except TypeError:
        print("TypeError")
l = list(nums)
try:
    sort_list(l, key=lambda x: (l.append(x), x)[1])
except ValueError as e:
    print("ValueError", len(l))

# A key that only picks from its item is worked out by the sort itself: no frame, no key tuple
# on the heap, so a large sort needs no collection at all.
import gc
rows = [(words[i % len(words)], (i * 7919) % 1000) for i in range(1000)]
gc.collect()
gc.disable()
before = gc.mem_alloc()
rows.sort(key=lambda kv: (-kv[1], kv[0]))
print("picked key heap", gc.mem_alloc() - before <= 64, rows[:3])
few = rows[:100]
before = gc.mem_alloc()
few.sort(key=lambda kv: (kv[1], kv[0] + ""))
print("called key heap", gc.mem_alloc() - before > 5000, few[:3])
gc.enable()
