# re where this engine goes its own way by design: an empty first match ends sub and split,
# bytes-wise matching of multi-byte characters, its error texts, and deep backtracking ending
# in the recursion error rather than an overflow.
import re

print(repr(re.sub("x*", "-", "abc")), re.compile("x*").split("abc"), re.compile(",").split("a,b,"))
print(re.search("a.c", "a\nc").span(), re.match(".", "\n") is not None)
print(re.search("\u00e9", "x\u00e9y").span(), re.sub("[\u00e9]", "e", "caf\u00e9"))
m = re.search("b+", "\u00e9\u00e9bb\u00e9")
print(m.span(), m.start(), m.end(), m.group())
print(re.search("b", "\u00e9\u00e9b", 2).span())

print("--- pattern errors")
for p in ["a(", "a)", "*a", "a**", "a|*", "[abc", "a\\", "(?:a|b", "(" * 70 + ")" * 70, "[" + "a" * 128 + "]",
          "(" + "a" * 130 + ")*", "a{2}", "x" * 300]:
    try:
        r = re.compile(p)
        print(repr(p[:20]), "compiled", r.match(p) is not None)
    except ValueError as e:
        print(repr(p[:20]), e)
print(re.compile("a", 99).match("a").group(), re.match("a", "a", 0, 0).group(), re.search("a", "ba", 0).span())

print("--- split with groups")
try:
    re.compile("(,)").split("a,b")
except NotImplementedError as e:
    print(e)
print(re.compile("(,)").split("ab"))

print("--- replacement errors")
for repl in [r"\3", r"\g<9>", "\\10"]:
    try:
        re.sub("(a)", repl, "a")
    except IndexError as e:
        print("IndexError", e)
print(re.sub("(a)", r"\q\g<x>\g<1", "a"))

print("--- deep backtracking")
for subject in ["ab" * 3000 + "c", "ab" * 3000]:
    try:
        print(re.search("(a|b)*c", subject) is not None)
    except RuntimeError as e:
        print("RuntimeError", e)
print(re.search("(a|b)*c", "ab" * 10 + "c").span())

print("--- objects")
r = re.compile("(a)")
print(str(r)[:6], re.search("(a)", "a"), re.search("x", "a"))

print("--- a replacement that cuts a character")
try:
    print(re.sub(".", "x", "\u00e9", 1))
except UnicodeError:
    print("UnicodeError")
try:
    re.search(".", "\u00e9").group()
except UnicodeError:
    print("UnicodeError")
print(re.sub("..", "x", "\u00e9\u00e9"), re.compile("\u00e9").split("a\u00e9b"))
