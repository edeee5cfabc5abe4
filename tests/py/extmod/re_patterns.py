# re: a table of patterns and subjects, matched, searched, split and substituted, against
# CPython's re (patterns whose matches are never empty, where the two agree).
import re

cases = [
    ("abc", ["abc", "xabcx", "ab", ""]),
    ("a.c", ["abc", "ac", "xxaZc"]),
    ("^ab", ["abc", "cab"]),
    ("ab$", ["cab", "abc"]),
    ("b+", ["abbbc", "ac", "b"]),
    ("ab*c", ["ac", "abc", "abbbbc", "abd"]),
    ("ab?c", ["ac", "abc", "abbc"]),
    ("a.*b", ["axxbyyb", "ab", "a"]),
    ("a.*?b", ["axxbyyb", "ab"]),
    ("a.+?b", ["abab", "axb"]),
    ("ab??", ["ab"]),
    ("a|b|c", ["xxc", "b", "zz"]),
    ("cat|dog", ["hotdog", "catalog", "cow"]),
    ("(ab|cd)+e", ["xabcdabe", "abe", "ae"]),
    ("(a)(b)?(c)", ["ac", "abc"]),
    ("(?:ab)+", ["ababab", "aab"]),
    ("((a)|b)+", ["abab", "ba"]),
    ("[abc]+", ["xxbcay", "zzz"]),
    ("[a-c]+", ["xxbcay"]),
    ("[^a-c]+", ["abxyzc"]),
    ("[\\d.]+", ["v1.25x"]),
    ("[-a]+", ["x-a-y"]),
    ("[a-]+", ["x-a-y"]),
    ("[\\]]", ["a]b"]),
    ("\\d+", ["abc123def45", "none"]),
    ("\\D+", ["123abc456"]),
    ("\\s+", ["a \t\n b", "nospace"]),
    ("\\S+", ["  word  "]),
    ("\\w+", ["hello, world_1!"]),
    ("\\W+", ["abc, !def"]),
    ("\\.", ["a.b"]),
    ("a\\tb", ["a\tb"]),
    ("(\\w+)@(\\w+)\\.com", ["mail bob@example.com now", "x@y.org"]),
    ("(\\d+)-(\\d+)", ["tel 555-1234 or 666-9"]),
    ("x(y(z))", ["axyzb"]),
    ("[0-9a-fA-F]+", ["0xDeadBeef!"]),
    ("(a|ab)(c|bcd)(d*)", ["abcd"]),
    ("^$", [""]),
]


def show(m):
    if m is None:
        return "None"
    return "%r %r %r" % (m.group(0), m.groups(), [m.span(i) for i in range(len(m.groups()) + 1)])


for pat, subjects in cases:
    r = re.compile(pat)
    for s in subjects:
        print(pat, repr(s), "match:", show(r.match(s)), "search:", show(re.search(pat, s)))

print("--- groups, span, start and end")
m = re.search("(a)(x)?(b)", "zzab")
print(m.group(1), m.group(2), m.group(3), m.groups(), m.span(2), m.start(1), m.end(3), m.start(), m.end())
for bad in (4, -1):
    try:
        m.group(bad)
    except IndexError:
        print("IndexError", bad)

print("--- pos and endpos")
r = re.compile("b+")
for args in [("abbb", 2), ("abbb", 0, 2), ("abbb", 5), ("abbb", -3), ("abbb", 1, 100), ("abbb", 3, 2)]:
    print(args, show(r.search(*args)), show(r.match(*args)))
print(re.compile("^b").search("ab", 1), re.compile("b$").search("abc", 0, 2).span())

print("--- split")
for pat, s, n in [(",", "a,b,c", 0), (",", "a,b,c", 1), (",", "a,b,c", 5), (",+", "a,,b,,,c,", 0), ("\\s+", "  lead and trail  ", 0),
                  ("x", "abc", 0), ("[;:]", "k1:v1;k2:v2", 2)]:
    print(pat, repr(s), n, re.compile(pat).split(s, n))

print("--- sub")
for pat, repl, s, n in [("(a)(b)", r"\2\1", "xaby", 0), ("a", "-", "banana", 0), ("a", "-", "banana", 2), ("(a)", r"[\g<1>]", "xaay", 0),
                        ("(\\w+)=(\\d+)", r"\2=\1", "x=1, yy=22", 0), ("(\\d+)", r"<\1\1>", "a1b23", 0), ("q", "z", "abc", 0),
                        ("(a)|(b)", r"[\1\2]", "ab", 0), ("\\s+", " ", "a   b \t\n c", 0), ("b", r"\\", "abc", 0)]:
    print(pat, repr(repl), repr(s), n, repr(re.sub(pat, repl, s, n)), repr(re.compile(pat).sub(repl, s, n)))
print(re.sub("[0-9]+", lambda m: str(int(m.group(0)) * 2), "a1b22c333"))
kept = []
print(re.sub("(.)", lambda m: kept.append(m) or "", "xyz"), [m.group(1) for m in kept])
s = "unchanged"
print(re.sub("q", "z", s) is s)

print("--- bytes subjects")
print(re.search(b"b+", b"abbc").group(), re.sub(b"b", b"X", b"abbc"), re.compile(b",").split(b"a,b"))
print(re.compile(b"(\\d+)").search(b"ab12").groups(), re.compile(b"x").search(b"axb").span())

print("--- searching on from pos in a text with multi-byte characters")
r = re.compile("[0-9]+")
texts = ["\u00e91 \u00fc22 \u00f1\u00f1333 \u20ac4", "a1b2c3", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 99 \u00e9"]
for text in texts + texts[::-1]:
    pos, found = 0, []
    while True:
        m = r.search(text, pos)
        if m is None:
            break
        found.append((m.group(), m.span(), m.start(), m.end()))
        pos = m.end()
    print(found)
t = texts[0]
for pos in (9, 2, 0, 4, 100, 7):
    m = r.search(t, pos, len(t) - 1)
    print(pos, m and m.span(), r.search(t, pos, 5) and r.search(t, pos, 5).span())
