# json: writing and reading nested values; dict output is checked through a reload, since the
# order of dict entries is not part of what is compared.
import io
import json


def show(v):
    # A canonical text of a value: dicts with sorted keys.
    if isinstance(v, dict):
        return "{" + ", ".join(repr(k) + ": " + show(v[k]) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    return repr(v)


values = [
    None, True, False, 0, -7, 123456789, 2**40, -(2**70), 2.5, -0.25, "", "abc",
    "tab\tquote\"back\\slash\nnl", "\u00e9t\u00e9", [], {}, [1, [2, [3, [4, []]]]],
    {"a": [1, 2.5, None, True], "b": {"c": {"d": "e"}}, "n": -1},
    [{"k": [{"x": 1}, {"y": [True, False, None]}]}, "s", 3],
    (1, 2, (3, 4)),
]

print("--- dumps of lists and scalars")
for v in [None, True, 0, -7, 2**40, 2.5, "abc", [], [1, [2, []]], (1, (2, 3)), ["a", None]]:
    print(json.dumps(v))
    print(json.dumps(v, separators=(",", ":")))

print("--- round trips")
for v in values:
    t = json.dumps(v)
    back = json.loads(t)
    print(show(back))
    assert show(json.loads(json.dumps(v, separators=(",", ":")))) == show(back)

print("--- dict keys that are not str")
print(show(json.loads(json.dumps({1: "one"}))))

print("--- loads")
for t in ['[1, 2]', '  {"a" : [true, false, null]}  ', '"\\u00e9\\u0041\\/\\b\\f\\r"', '12345678901234567890',
          '-12345678901234567890123', '1e3', '-2.5E-1', '0', '-0', '[[[[]]]]', '{"a": {"b": {}}}',
          '"x"', '[1.5, -3, "\\n"]', b'[1, "b"]', bytearray(b'{"k": 9}')]:
    print(show(json.loads(t)))

print("--- errors")
for t in ['[1, 2', '{"a": 1', '1 2', '{[1]: 2}', '{{"a": 1}: 2}', ']', '}', '', '   ', 'nul', 'tru', 'x',
          '"abc', '"abc\\', '"\\u00', '[1]]', 'null null']:
    try:
        print(repr(t), json.loads(t))
    except ValueError:
        print(repr(t), "ValueError")

print("--- deep nesting")
for n in (1000, 100000):
    try:
        json.loads("[" * n)
        print(n, "parsed")
    except Exception:
        # ValueError or MemoryError here, a recursion error in CPython: never a crash.
        print(n, "error")
nested = []
for i in range(2000):
    nested = [nested]
try:
    json.dumps(nested)
    print("dumped")
except Exception:
    # The writer recurses behind the stack check: an error, never an overflow.
    print("deep dumps error")
nested = None
deep = json.loads("[" * 500 + "]" * 500)
d = 0
while deep:
    deep = deep[0]
    d += 1
print("depth", d)

print("--- dump to a stream")
s = io.StringIO()
json.dump([1, {"a": None}], s)
print(s.getvalue())
s = io.StringIO()
json.dump({"a": [1, 2]}, s, separators=(",", ":"))
print(s.getvalue())


print("--- unsupported values")
for v in [{1, 2}, b"bytes", object()]:
    try:
        json.dumps(v)
        print("dumped")
    except TypeError:
        print("TypeError")
