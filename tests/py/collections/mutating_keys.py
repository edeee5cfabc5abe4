# Keys and items whose __hash__, __eq__ or __lt__ (Python code) clear, refill or grow the very
# container being searched, stored into, counted, removed from or sorted. Each operation works
# on the container as that code left it and never reads a table it freed.
from collections import OrderedDict, deque


class Key:
    def __init__(self, h, on_hash=None, on_eq=None):
        self.h = h
        self.on_hash = on_hash
        self.on_eq = on_eq

    def __hash__(self):
        if self.on_hash:
            self.on_hash()
        return self.h

    def __eq__(self, other):
        if self.on_eq:
            self.on_eq()
        return False

    def __lt__(self, other):
        if self.on_eq:
            self.on_eq()
        return self.h < other.h

    def __repr__(self):
        return "K%d" % self.h


def once(action):
    # The action runs at the first call only, so every operation ends.
    done = []

    def run():
        if not done:
            done.append(1)
            action()
    return run


def show(name, fn):
    try:
        print(name, "->", fn())
    except Exception as e:
        print(name, type(e).__name__)


def dict_actions(D):
    def grow():
        for i in range(50):
            D[Key(i + 100)] = i

    def refill():
        D.clear()
        for i in range(20):
            D[i * 7] = i
    return {"clear": D.clear, "grow": grow, "refill": refill}


DICT_OPS = [
    ("get", lambda D, k: D.get(k, "absent")),
    ("store", lambda D, k: D.__setitem__(k, 5)),
    ("del", lambda D, k: D.__delitem__(k)),
    ("in", lambda D, k: k in D),
    ("setdefault", lambda D, k: D.setdefault(k, 3)),
    ("pop", lambda D, k: D.pop(k, "absent")),
    ("getitem", lambda D, k: D[k]),
]


def keyed(where, act, keys):
    # The action on every key, so that whichever comparison comes first runs it.
    for k in keys:
        if where == "hash":
            k.on_hash = act
        else:
            k.on_eq = act


# An OrderedDict is searched in order by equality alone: only comparisons change it. Removing
# from one that a comparison cleared is in mutating_native.py (CPython's own OrderedDict
# crashes there).
for kind, wheres in ((dict, ("hash", "eq")), (OrderedDict, ("eq",))):
    for action in ("clear", "grow", "refill"):
        for where in wheres:
            for op, fn in DICT_OPS:
                if kind is OrderedDict and action == "clear" and op in ("del", "pop"):
                    continue
                def case(kind=kind, action=action, where=where, fn=fn):
                    D = kind()
                    keys = [Key(0) for i in range(8)]
                    for i, k in enumerate(keys):
                        D[k] = i
                    D[1] = "one"
                    act = once(dict_actions(D)[action])
                    k = Key(0)
                    keyed(where, act, keys + [k])
                    r = fn(D, k)
                    return r, len(D), D.get(1), D.get(7), list(D.values())[-1:] if kind is OrderedDict else None
                show("%s %s, %s %s" % (kind.__name__, op, where, action), case)


SET_OPS = [
    ("in", lambda S, T, k: k in T),
    ("add", lambda S, T, k: S.add(k)),
    ("discard", lambda S, T, k: S.discard(k)),
    ("remove", lambda S, T, k: S.remove(k)),
]

for kind in (set, frozenset):
    for action in ("clear", "grow"):
        for where in ("hash", "eq"):
            for op, fn in SET_OPS:
                if kind is frozenset and op != "in":
                    continue

                def case(kind=kind, action=action, where=where, fn=fn):
                    keys = [Key(0) for i in range(8)]
                    S = set(keys)
                    S.add(1)
                    T = S if kind is set else frozenset(S)

                    def grow():
                        for i in range(50):
                            S.add(Key(i + 100))
                    k = Key(0)
                    keyed(where, once(S.clear if action == "clear" else grow), keys + [k])
                    r = fn(S, T, k)
                    return r, len(S), 1 in S, len(T)
                show("%s %s, %s %s" % (kind.__name__, op, where, action), case)


LIST_OPS = [
    ("index", lambda L, k: L.index(k)),
    ("index from", lambda L, k: L.index(k, 2)),
    ("count", lambda L, k: L.count(k)),
    ("remove", lambda L, k: L.remove(k)),
    ("in", lambda L, k: k in L),
    ("==", lambda L, k: L == [k] * 8),
    ("!= reflected", lambda L, k: [k] * 8 != L),
    ("<", lambda L, k: [k] * 8 < L),
    (">=", lambda L, k: L >= [k] * 9),
]

for action in ("clear", "grow", "shrink"):
    for op, fn in LIST_OPS:
        def case(action=action, fn=fn):
            L = [Key(0) for i in range(8)]

            def act():
                if action == "clear":
                    L.clear()
                elif action == "grow":
                    L.extend(Key(i) for i in range(50))
                else:
                    del L[1:]
            k = Key(0)
            keyed("eq", once(act), L + [k])
            r = fn(L, k)
            return r, len(L)
        show("list %s, eq %s" % (op, action), case)


# A sort whose comparisons or key function change the list: the sorted items come back and
# ValueError tells of the change; an exception in the middle also gives the items back.
def sort_case(action, key=False):
    L = [Key(i % 5) for i in range(12)]
    acts = {"append": lambda: L.append(Key(99)), "clear": L.clear, "none": lambda: None}
    act = once(acts[action])
    if key:
        def keyf(x):
            act()
            return x.h
        L.sort(key=keyf)
    else:
        for x in L:
            x.on_eq = act
        L.sort()
    return L


for action in ("append", "clear", "none"):
    for key in (False, True):
        show("sort %s%s" % (action, " in key" if key else ""), lambda: sort_case(action, key))


def sort_raises():
    L = [Key(i) for i in (3, 1, 2)]

    def boom():
        raise KeyError("boom")
    L[1].on_eq = boom
    try:
        L.sort()
    except KeyError:
        pass
    return sorted(x.h for x in L)


show("sort raises", sort_raises)


# sorted() works on a copy: a key function that appends to its input ends.
def sorted_growing():
    L = [3, 1, 2]

    def f(x):
        L.append(x)
        return x
    return sorted(L, key=f), len(L)


show("sorted growing", sorted_growing)


# A dict printed while a key's __repr__ clears it.
class Loud:
    def __init__(self, d):
        self.d = d

    def __repr__(self):
        self.d.clear()
        return "Loud"


d = {}
d[Loud(d)] = 1
d[2] = 3
show("repr", lambda: repr(d))

# The same with equality of two dicts and of two OrderedDicts.
for kind in (dict, OrderedDict):
    def deq(kind=kind):
        a = kind()
        b = kind()
        for i in range(6):
            v = Key(i, on_eq=once(a.clear))
            a[i] = v
            b[i] = Key(i)
        return a == b, len(a)
    show("%s ==" % kind.__name__, deq)


# A deque extended by itself takes a copy first: it never meets the items it appends.
def deque_self_extend(maxlen):
    d = deque([1, 2, 3], maxlen)
    d.extend(d)
    return list(d)


for maxlen in (3, 5, 8):
    show("deque extend itself, maxlen %d" % maxlen, lambda: deque_self_extend(maxlen))
