#!/usr/bin/env python3
"""msgpack on the firmware against Debian's python3-msgpack: values packed by the firmware are
unpacked by the reference library and must give the values back; values packed by the
reference (in every format it writes, including the unsigned and 64-bit ones and doubles) must
unpack on the firmware to the same values; the encodings the firmware chooses are checked byte
for byte where they are fixed; and damaged or hostile streams (truncated, garbage, huge counts,
deep nesting) must raise, never crash.

Usage: test_msgpack_module.py BUILD_DIR
"""
import os
import random
import sys

try:
    import msgpack
except ImportError:
    # The reference is Debian's package, installed for Debian's CPython.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("python3-msgpack is missing; run tools/ensure-deps.sh")
    sys.exit(1)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, run_program  # noqa: E402

HEAD = r'''
import io, msgpack
E = msgpack.ExtType
def packed(x, **kw):
    b = io.BytesIO()
    msgpack.pack(x, b, **kw)
    return b.getvalue().hex()
def unpacked(h, **kw):
    return msgpack.unpack(io.BytesIO(bytes.fromhex(h)), **kw)
def eq(a, b):
    if type(a) is E or type(b) is E:
        return type(a) is type(b) and a.code == b.code and eq(a.data, b.data)
    if type(a) in (list, tuple):
        return type(a) is type(b) and len(a) == len(b) and all(eq(x, y) for x, y in zip(a, b))
    if type(a) is dict:
        return type(b) is dict and len(a) == len(b) and all(k in b and eq(v, b[k]) for k, v in a.items())
    return type(a) is type(b) and a == b
def hexint(i):
    # The reference's encoding of a non-negative int, in hex.
    if i < 128:
        return '%02x' % i
    if i < 256:
        return 'cc%02x' % i
    return 'cd%04x' % i
def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
'''


def lit(v):
    """The value as source text for the firmware (ExtType as E(code, data); long repeats and
    ranges as expressions)."""
    if isinstance(v, (str, bytes)) and len(v) > 64 and v == v[:1] * len(v):
        return "%r * %d" % (v[:1], len(v))
    if isinstance(v, list) and len(v) > 64 and v == list(range(len(v))):
        return "list(range(%d))" % len(v)
    if isinstance(v, dict) and len(v) > 64 and v == {i: i for i in range(len(v))}:
        return "{i: i for i in range(%d)}" % len(v)
    if isinstance(v, float) and v in (float("inf"), float("-inf")):
        return "float(%r)" % str(v)
    if isinstance(v, msgpack.ExtType):
        return "E(%d, %s)" % (v.code, lit(v.data))
    if isinstance(v, list):
        return "[" + ", ".join(lit(x) for x in v) + "]"
    if isinstance(v, tuple):
        return "(" + "".join(lit(x) + ", " for x in v) + ")"
    if isinstance(v, dict):
        return "{" + ", ".join("%s: %s" % (lit(k), lit(x)) for k, x in v.items()) + "}"
    return repr(v)


def as_reference(v):
    """What the reference library gives back for a value packed by either side (arrays are lists)."""
    if isinstance(v, msgpack.ExtType):
        return v
    if isinstance(v, (list, tuple)):
        return [as_reference(x) for x in v]
    if isinstance(v, dict):
        return {as_reference(k): as_reference(x) for k, x in v.items()}
    return v


VALUES = [0, 1, -1, 31, -31, -32, 127, 128, 255, 256, -128, -129, 32767, 32768, -32768, -32769, 65535, 65536,
          2**30 - 1, -2**30 + 1, 1.0, -2.5, 0.5, 1024.25, 0.15625, float("inf"), "", "a", "x" * 31,
          "y" * 32, "z" * 255, "w" * 256, "\u00e9t\u00e9 \u2603 \U0001f600", b"",
          b"\x00\xff", b"b" * 255, b"c" * 256, None, True, False, [], (), {}, [1, [2, [3, [4]]]],
          (1, "two", 3.5, None), {"a": 1, "b": [1, 2], "c": {"d": None}}, {1: "one", 2: "two"},
          list(range(15)), list(range(16)), list(range(300)), {i: i for i in range(15)},
          {i: -i for i in range(16)}, msgpack.ExtType(5, b"ab"), msgpack.ExtType(5, b"abc"),
          msgpack.ExtType(0, b""), msgpack.ExtType(127, b"1"), msgpack.ExtType(1, b"1234"),
          msgpack.ExtType(2, b"12345678"), msgpack.ExtType(3, b"0123456789abcdef"),
          msgpack.ExtType(4, b"0123456789abcdefg"), msgpack.ExtType(6, b"e" * 300),
          [msgpack.ExtType(9, b"in a list"), {"k": msgpack.ExtType(10, b"v")}]]
# Formats the reference writes only for values too large for the board's heap (4-byte lengths
# and counts), spelt out small: (stream, value).
LONG_FORMS = [("db00000003616263", "abc"), ("c600000002" "7879", b"xy"), ("dd00000002" "0102", [1, 2]),
              ("df00000001" "a161" "01", {"a": 1}), ("c900000001" "05" "7a", msgpack.ExtType(5, b"z")),
              ("c8000305616263", msgpack.ExtType(5, b"abc")), ("da0002" "6869", "hi"), ("c50001" "ff", b"\xff"),
              ("dc0001" "c0", [None]), ("de0001" "01" "02", {1: 2}), ("cc80", 128), ("cd0100", 256),
              ("ce80000000", 2**31), ("cf0000000100000000", 2**32), ("d0ff", -1), ("d1ff00", -256),
              ("d2ffff0000", -65536), ("d3ffffffff00000000", -2**32), ("cb4000000000000000", 2.0)]


def main():
    c = Checks()
    build = sys.argv[1]
    lines, expected = [HEAD], []

    def case(expr, want):
        lines.append("print(attempt(lambda: %s))" % expr)
        expected.append(want)

    def label(i):
        printing = [ln for ln in lines if ln.startswith(("print(", "for h in"))]
        return printing[i][:100] if i < len(printing) else "?"

    # Encodings the firmware chooses, byte for byte.
    for v, h in ((-31, "e1"), (-32, "d0e0"), (127, "7f"), (128, "d10080"), (-129, "d1ff7f"),
                 (32768, "d200008000"), (1.0, "ca3f800000"), ("a" * 31, "bf" + "61" * 31),
                 ("a" * 32, "d920" + "61" * 32), (msgpack.ExtType(5, b"ab"), "d5056162"),
                 (msgpack.ExtType(5, b"abc"), "c70305616263"), (None, "c0"), (False, "c2"), (True, "c3"),
                 ([1, 2], "920102"), ((1, 2), "920102"), (b"xy", "c4027879"), ({"a": 1}, "81a16101")):
        case("packed(%s)" % lit(v), h)
    case("packed(bytearray(b'xy'))", "c4027879")
    case("packed(memoryview(b'xyz'))", "c40378797a")
    case("packed(2**40)", "ValueError: no default packer")
    case("packed({1, 2})", "ValueError: no default packer")
    case("packed({1, 2}, default=lambda x: sorted(x))", "920102")
    case("packed({1}, default=lambda x: {2})", "ValueError: no default packer")
    case("packed(1, default=len)", "ValueError: default is not a function")
    case("packed(1, default=5)", "ValueError: default is not a function")
    lines.append("class C:\n    def conv(self, x):\n        return [x.bit_length()]")
    case("packed(2**40, default=C().conv)", "91" + "29")
    case("unpacked('920102')", "[1, 2]")
    case("unpacked('920102', use_list=False)", "(1, 2)")
    case("unpacked('91920102', use_list=False)", "((1, 2),)")
    case("unpacked('cb3ff8000000000000')", "1.5")
    case("unpacked('c1')", "ValueError: Invalid format")
    case("unpacked('')", "EOFError: ")
    case("unpacked('a3ab')", "ValueError: short read")
    case("unpacked('c701ff61').code", "-1")
    case("unpacked('d50561', ext_hook=lambda c, d: (c, d))", "ValueError: short read")
    case("unpacked('d5056162', ext_hook=lambda c, d: (c, d))", "(5, b'ab')")
    case("unpacked('d5056162', ext_hook=print)", "ValueError: ext_hook is not a function")
    case("unpacked('dd3fffffff' + '00')", "MemoryError: memory allocation failed, allocating 4294967292 bytes")
    case("unpacked('dd40000000')", "ValueError: array too long")
    case("unpacked('df20000000')", "ValueError: map too long")
    case("unpacked('df1fffffff00')", "EOFError: ")
    case("unpacked('c6ffffffff61')", "ValueError: short read")
    case("unpacked('db7fffffff')", "EOFError: ")
    case("unpacked('91' * 3000 + 'c0')", "RuntimeError: maximum recursion depth exceeded")
    case("E(128, b'')", "ValueError: code must be 0-127")
    case("E(-1, b'')", "ValueError: code must be 0-127")
    case("setattr(E(1, b''), 'code', 128)", "AttributeError: code outside range 0~127")
    case("setattr(E(1, b''), 'code', -1)", "AttributeError: code outside range 0~127")
    case("[(e.code, e.data) for e in [E(1, b'a')] if setattr(e, 'code', 127) or setattr(e, 'data', 5) or True]",
         "[(127, 5)]")
    case("packed(E(1, 5))", "TypeError: object with buffer protocol required")
    case("msgpack.pack(1, 5)", "OSError: stream operation not supported")
    lines.append("kw = io.BytesIO()\nmsgpack.pack(obj=300, stream=kw)")
    case("(kw.getvalue().hex(), msgpack.unpack(stream=io.BytesIO(kw.getvalue())))", "('d1012c', 300)")

    # Round trips: the firmware's bytes read by the reference, the reference's read by the firmware.
    rt_start = len(expected)
    for v in VALUES:
        lines.append("print(packed(%s))" % lit(v))
        expected.append(None)
    rnd = random.Random(8)
    ref_start = len(expected)
    ref_values = VALUES + [200, 40000, 2**31, 2**32 + 5, 2**63, 2**64 - 1, -2**31 - 1, -2**40, -2**63, 1.1, 1e30,
                           -2.0**-20]
    for v in ref_values:
        single = rnd.random() < 0.5 or isinstance(v, float) and abs(v) > 1e20
        h = msgpack.packb(v, use_single_float=single, use_bin_type=True).hex()
        lines.append("print(eq(unpacked(%r), %s))" % (h, lit(as_reference(v))))
        expected.append("True")
    for h, v in LONG_FORMS:
        assert msgpack.unpackb(bytes.fromhex(h), strict_map_key=False) == v
        lines.append("print(eq(unpacked(%r), %s))" % (h, lit(v)))
        expected.append("True")
    # Several values in one stream, then the end of it.
    seq = msgpack.packb(1) + msgpack.packb("two") + msgpack.packb([3]) + msgpack.packb({"four": 4})
    lines.append("s = io.BytesIO(bytes.fromhex(%r))" % seq.hex())
    lines.append("print([msgpack.unpack(s) for i in range(4)], attempt(lambda: msgpack.unpack(s)))")
    expected.append("[1, 'two', [3], {'four': 4}] EOFError: ")
    # Garbage and truncated streams: any exception, never a crash.
    garbage = []
    for i in range(150):
        good = msgpack.packb(VALUES[rnd.randrange(44, 55)], use_bin_type=True)
        if i % 3 == 0:
            b = good[:rnd.randrange(len(good))]
        elif i % 3 == 1:
            b = bytearray(good)
            for _ in range(3):
                b[rnd.randrange(len(b))] = rnd.randrange(256)
            b = bytes(b)
        else:
            b = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 40)))
        garbage.append(b.hex())
    lines.append("for h in %r:\n    r = attempt(lambda: unpacked(h))\nprint('survived')" % garbage)
    expected.append("survived")

    rc, out, err = run_program(build, "\n".join(lines) + "\n", timeout=200)
    c.check(rc == 0, "program ran: %s %s" % (out[-300:], err))
    got = out.splitlines()
    c.check(len(got) == len(expected), "every case printed (%d of %d)" % (len(got), len(expected)))
    for i, (g, w) in enumerate(zip(got, expected)):
        if rt_start <= i < ref_start:
            v = VALUES[i - rt_start]
            try:
                back = msgpack.unpackb(bytes.fromhex(g), raw=False, strict_map_key=False)
            except Exception as e:
                back = "unreadable: %r" % e
            c.check(back == as_reference(v), "round trip of %.60s: %.80s gave %.80r" % (lit(v), g, back))
        else:
            c.check(g == w, "case %d: got %.100s, wants %.100s (%s)" % (i, g, w, label(i)))
    c.finish()


if __name__ == "__main__":
    main()
