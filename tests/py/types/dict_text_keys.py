# Dicts and sets keyed by text: many heap strs in one table (long probe runs over keys of other
# hashes), interned and heap strs of one text, bytes beside str, other kinds of keys in the same
# run, deletes and re-adds, and keys whose __eq__ answers for strs.

# Hundreds of heap str keys made at run time: hits, misses, updates, deletes and re-adds.
words = ["w%d" % i for i in range(40)]
d = {}
for i in range(2000):
    k = words[i % 40] + "-" + words[(i * 7) % 40]
    d[k] = d.get(k, 0) + 1
print(len(d), sum(d.values()), d["w0-w0"], d.get("w1-w0"), d.get("nope-w1", "missing"))
for i in range(0, 40, 3):
    del d[words[i] + "-" + words[(i * 7) % 40]]
print(len(d), ("w3" + "-" + words[21]) in d, sorted(d.items())[:3])
for i in range(0, 40, 6):
    d[words[i] + "-" + words[(i * 7) % 40]] = -i
print(len(d), d["w6-w2"], sum(d.values()), list(d)[:2] == [k for k in d][:2])
print(sum(1 for k in d if d[k] > 0), all(d.get(k) == v for k, v in d.items()))

# One text as an interned literal, a heap str and bytes: str keys are one key, bytes another.
m = {"alpha": "lit"}
heap = "".join(["al", "pha"])
m[heap] = "heap"
m[b"alpha"] = "bytes"
m[bytes("alpha", "utf-8")] = "bytes2"
print(len(m), m["alpha"], m[b"al" + b"pha"], heap in m, b"alpha" in m, "alph" in m, b"alph" in m)
del m[b"alpha"]
print(len(m), "alpha" in m, b"alpha" in m, m.pop(heap), m)
mixed = {}
for i in range(300):
    mixed[i] = "int"
    mixed[str(i)] = "str"
    mixed[str(i).encode()] = "bytes"
    mixed[float(i) + 0.5] = "float"
print(len(mixed), mixed[7], mixed["7"], mixed[b"7"], mixed[7.5], mixed.get(b"300"), mixed.get("7.5"))
for i in range(0, 300, 2):
    del mixed[str(i)]
    del mixed[str(i).encode()]
print(len(mixed), "4" in mixed, b"4" in mixed, 4 in mixed, "5" in mixed, b"5" in mixed)
s = set(words) | {w.encode() for w in words}
print(len(s), "w5" in s, b"w5" in s, "w" + "5" in s, b"w99" in s)


# A key whose __eq__ answers True for one text and whose hash is that text's hash.
class Like:
    def __init__(self, text):
        self.text = text
        self.calls = 0

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        self.calls += 1
        return other == self.text


like = Like("w1-w7")
print(d[like], like.calls > 0)
table = {"".join(["k", str(i)]): i for i in range(200)}
probe = Like("k150")
table[probe] = "replaced"
print(len(table), table["k150"], probe.calls > 0)
holder = {Like("zz"): 1}
for i in range(100):
    holder["".join(["q", str(i)])] = i
print(holder["".join(["z", "z"])], holder.get("zy"), len(holder))


# A key whose __eq__ empties the dict while a str lookup compares with it.
class Clearing:
    def __init__(self, target):
        self.target = target

    def __hash__(self):
        return hash("probe")

    def __eq__(self, other):
        self.target.clear()
        return False


victim = {}
victim[Clearing(victim)] = 1
print(victim.get("".join(["pro", "be"])), len(victim))
for i in range(50):
    victim["".join(["v", str(i)])] = i
print(len(victim), victim["v7"])
victim2 = {}
victim2[Clearing(victim2)] = 1
victim2["".join(["pro", "be"])] = 2
print(len(victim2), list(victim2.values()))

# Sort keys made of (int, str) tuples, as word-count reports use: ties on the int, common
# prefixes, negative values, interned and heap strs, non-ASCII text, longer tuples.
counts = {}
for i in range(500):
    w = words[(i * i) % 37] + ("x" if i % 5 == 0 else "")
    counts[w] = counts.get(w, 0) + 1
top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
print(top[:6], top[-3:])
pairs = [(1, "b"), (1, "a"), (-1, "zz"), (1, "ab"), (0, ""), (1, "é"), (1, "e"), (2, "a"), (1, "a" * 3)]
print(sorted(pairs), sorted(pairs, reverse=True)[:3])
print((1, "a") < (1, "b"), (1, "b") <= (1, "a"), (1, "a") > (1, ""), (2,) >= (1, "z"), (1, "a") == (1, "".join(["a"])))
print((1, 2) < (1, 2.5), (1, True) == (1, 1), (True, "a") < (1, "b"), ("a", 1) < ("a",), ("a",) < ("a", 1))
print((2 ** 40, "a") < (2 ** 40, "b"), (-5, "x") < (-(2 ** 40), "x"), [3, "a"] < [3, "b"], [3, "b"] <= [3, "b"])
try:
    (1, "a") < (1, 2)
except TypeError:
    print("TypeError str int")
print((1, b"a") < (1, b"b"), (1, b"a") == (1, "a"), sorted([(1, b"b"), (1, b"a"), (0, b"z")]))
long_keys = [(0, "common-prefix-" + s) for s in ("b", "a", "ab", "", "aa\xff", "aa\x7f", "é", "e" * 30)]
print(sorted(long_keys)[:4], sorted(long_keys, key=lambda t: (t[1][-1:], t[0], t[1]))[:3])
print((0, "abcdefghij") < (0, "abcdefghik"), (0, "abcdefgh") < (0, "abcdefghi"), (0, "abcdefgh") == (0, "abcdefgh"))

# A search followed by a store of the same text: temporaries that die in between (their memory
# made again for other texts), collections, and changes of the dict between the two.
import gc

seq = {}
for i in range(800):
    seq[str(i + 1)] = seq.get(str(i), 0) + 1
print(len(seq), sum(seq.values()), seq["1"], seq["800"], seq.get("0"))
for i in range(200):
    v = seq.get("".join(["x", str(i % 7)]), i)
    if i % 50 == 0:
        gc.collect()
    seq["".join(["x", str(i % 5)])] = v
print(sorted((k, seq[k]) for k in seq if k[0] == "x"))
steps = {}
for round_ in range(6):
    for i in range(60):
        k = "".join(["s", str(i)])
        had = steps.get(k)
        if round_ == 1 and i % 3 == 0:
            steps.pop("".join(["s", str((i + 7) % 60)]), None)
        elif round_ == 2 and i % 4 == 0 and len(steps) == 1:
            steps.popitem()
        elif round_ == 2 and i % 4 == 0 and k in steps:
            del steps[k]
        elif round_ == 3 and i == 30:
            steps.clear()
        elif round_ == 4 and i % 10 == 0:
            steps = dict(steps)
        elif round_ == 4 and i == 55:
            steps = {k: 1}
        elif round_ == 5 and i % 5 == 0:
            steps.setdefault("".join(["t", str(i)]), i)
        steps[k] = (had or 0) + 1
    print(round_, len(steps), sum(v for v in steps.values() if isinstance(v, int)), sorted(steps)[:3])
asker = {}
asker[Like("a1")] = "like"
for i in range(30):
    k = "".join(["a", str(i)])
    asker[k] = asker.get(k, 0)
print(len(asker), asker.get("a1"), asker.get("a2"), sum(1 for v in asker.values() if v == 0))
bk = {}
for i in range(500):
    k = str(i % 37).encode() * 3
    bk[k] = bk.get(k, 0) + 1
print(len(bk), bk[b"000"], bk[b"363636"], bk.get("000"))
# Keys made at run time whose hash is worked out at their first use as a key (texts of every
# kind of length, also beyond what is ever interned): found by other equal objects, str and bytes.
made = ["".join(["k%d-" % n, "q" * n]) for n in (0, 1, 7, 30, 250, 256, 400)]
d = {k: i for i, k in enumerate(made)}
b = {k.encode(): i for i, k in enumerate(made)}
print([d.get("k%d-" % n + "q" * n) for n in (0, 1, 7, 30, 250, 256, 400)],
      [b["".join(["k%d-" % n, "q" * n]).encode()] for n in (0, 1, 7, 30, 250, 256, 400)],
      [hash(k) == hash(k[:2] + k[2:]) for k in made], len(set(made + [k[:] + "" for k in made])))
# Texts of every short length that differ in one byte only (first, middle, last, or each one):
# equality, lookups of str and bytes keys, and the interned names of the same lengths.
for n in range(0, 21):
    base = "".join(chr(97 + (i * 7) % 26) for i in range(n))
    variants = {base[:i] + "#" + base[i + 1:] for i in range(n)}
    d = {v: i for i, v in enumerate(sorted(variants))}
    d[base] = -1
    bd = {v.encode(): 1 for v in variants}
    same = "".join(list(base))
    print(n, len(d), d[same], all(d["".join(list(v))] == d[v] for v in variants), base in bd, same.encode() in bd,
          sum(v == same for v in variants), all(("".join(list(v)) + "") == v for v in variants))
print(["".join(["app", "end"]) == "append", "".join(["appen", "e"]) == "append", "".join(["__ad", "d__"]) == "__add__"])
