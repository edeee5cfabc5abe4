# Short and long results of lower, upper and +: every ASCII byte, lengths around the size kept on
# the stack, results equal to names the firmware knows, and the kinds bytes and bytearray.
ascii = "".join(chr(i) for i in range(128))
print(ascii.lower() == ascii.lower(), repr(ascii.lower()), repr(ascii.upper()))
raw = bytes(range(256))
print(raw.lower(), raw.upper())
print(bytearray(raw[60:100]).lower(), bytearray(b"mIxEd").upper(), type(bytearray(b"a").upper()).__name__)
for n in (1, 2, 47, 48, 49, 96, 200):
    t = ("aB" * n)[:n]
    lo, up = t.lower(), t.upper()
    b = t.encode()
    print(n, len(lo), lo[-3:], up[-3:], lo == t.lower(), b.lower()[-3:], b.upper() == up.encode(),
          hash(lo) == hash("".join(lo)), {lo: 1}.get("".join(list(lo))))
print("".lower() == "", b"".upper() == b"", len(bytearray().lower()))
# Results that are names: equal, hash alike and serve as dict keys of attribute names.
names = ["APPEND".lower(), "Split".lower(), "join".upper().lower(), "ap" + "pend", "__" + "init__"]
print(names, [n in ("append", "split", "join", "__init__") for n in names], [hash(n) == hash(m) for n, m in zip(names, ["append", "split", "join", "append", "__init__"])])
print(getattr([5], "APP".lower() + "end") is not None, getattr("q", "up" + "per")(), hasattr("", "up" + "per"))
# Concatenation at lengths around the stack size, of str, bytes and bytearray.
for left, right in ((1, 1), (23, 24), (24, 24), (24, 25), (0, 48), (48, 0), (47, 2), (100, 3)):
    a, b = "x" * left, "y" * right
    s = a + b
    e = a.encode() + b.encode()
    f = a.encode() + bytearray(b.encode())
    print(left, right, len(s), s[:1], s[-1:], len(e), e[-2:], type(f).__name__, len(f), s == "".join([a, b]),
          e == bytes(s, "utf-8"), {s: 1}.get(a + b), (a + b) in {s})
x = "é" * 20
print(len(x + x), (x + "a")[-2:], ("a" + x)[:2], (x + x).encode()[:4])
empty = ""
word = "".join(["w", "o", "r", "d"])
print(empty + word is word, word + empty is word, b"" + b"ab", b"ab" + b"", b"ab" + memoryview(b"cd"))
# Every short length of the pieces copied (0 to 40 bytes, all distinct), as +, join, split pieces,
# bytes, dict keys and tuples of as many items: each byte lands at its place.
src = "".join(chr(48 + i) for i in range(75))
bsrc = src.encode()
bad = []
for n in range(41):
    a = src[:n]
    for m in (0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 24):
        b = src[75 - m:]
        s = a + b
        j = ("," * (m % 19)).join([a, b, a])
        t = tuple(range(n)) + tuple(range(m))
        if (s != src[:n] + src[75 - m:] or [ord(c) for c in s] != list(range(48, 48 + n)) + list(range(123 - m, 123))
                or j.split("," * (m % 19)) != [a, b, a] if m % 19 else j != a + b + a
                or bsrc[:n] + bsrc[75 - m:] != s.encode() or {s: n}.get("".join([a, b])) != n
                or t != tuple(list(range(n)) + list(range(m))) or tuple(s) != tuple(a) + tuple(b)):
            bad.append((n, m))
print(bad, [len(w) for w in (src[:5] + " " + src[:13] + " " + src[:20]).split()], src[3:20].split("9"))
# lower and upper that change no byte: interned and heap strs (also one whose text is interned
# after it was made, which then gives the interned word), bytes, and bytearray (a new copy).
import sys

native = sys.implementation.name != "cpython"
heap = "".join(["zq", "x1", "low"])
same = [heap.lower(), heap.upper().lower(), "ABC1".upper(), "abc1".lower(), "".join(["A", "B"]).upper()]
print(same, [hash(s) == hash("".join([s])) for s in same], {heap.lower(): 1}[heap], heap.upper())
class Holder:
    pass
holder = Holder()
setattr(holder, heap, 1)
name = next(iter(holder.__dict__))
print(heap.lower() == name, (heap.lower() is name) if native else True, getattr(holder, heap.lower()))
raw = bytes(b"no caps 1")
arr = bytearray(b"NO LOWER")
print(raw.lower() == raw, raw.upper(), arr.upper() == arr, arr.upper() is arr, type(arr.lower()).__name__)
print("".join(["MiXeD", "x" * 50]).lower()[:7], "éA".lower(), repr("a\x00b".upper()), b"\xc9a".upper())
# strip with a set of bytes given as str, bytes or bytearray, repeated and NUL bytes in the set.
for t, chars in (("xxabxx", "x"), ("abcba", "ab"), ("aaa", "aa"), ("a\x00b\x00", "\x00"), ("keep", ""),
                 ("..,;word;,", ",;."), ("", "x"), ("  both  ", None)):
    print(repr(t.strip(chars)), repr(t.lstrip(chars)), repr(t.rstrip(chars)), t.strip(chars) == t)
print(b"\x00ab\x00".strip(b"\x00"), b"xyx".strip(bytearray(b"x")), bytearray(b"--a-").strip(b"-"),
      b" \t\r\n\x0b\x0cz\x0c".strip(), b"keep".strip(b"") == b"keep")
try:
    "abc".strip(b"a")
except TypeError:
    print("TypeError str strip bytes")
# + of two strs: empty operands give the other one itself, interned and heap operands, += in a
# loop, and operands of other kinds take the general rules.
h = "".join(["he", "ap"])
print(("" + h) is h, (h + "") is h, ("" + "") == "", h + h, "ap" + "pend", (h + "x") + ("y" + h))
acc = ""
for part in ("a", h, "", "b" * 30, "é"):
    acc += part
print(acc, len(acc))
print(b"" + b"x", b"x" + bytearray(b"y"), type(b"" + bytearray(b"y")).__name__, "x" * 0 + "y")
for bad in (lambda: "a" + b"b", lambda: "a" + 1, lambda: 1 + "a"):
    try:
        bad()
    except TypeError:
        print("TypeError")
# Texts made at run time that equal a constant name or a name interned during the run are that
# name's word; others are heap strs whose hash is worked out when first needed.
made = ["zq" + "x1low", "".join(["zqx", "1low"]), "app" + "end", "sp" + "lit", "zqx" + "2low", "ZQX1LOW".lower()]
print([m == name for m in made], [(m is name) if native else True for m in made[:2]])
print([hash(m) == hash("".join(list(m))) for m in made], {m: i for i, m in enumerate(made)}[name], len(set(made)))
print([getattr(holder, m, None) for m in made], ("x" + "2low") in {"x2low"}, b"zq" + b"x1low" == name.encode())
