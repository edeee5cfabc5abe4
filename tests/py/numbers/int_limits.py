# Values at the machine-int limits where the arithmetic must not overflow: a '%' precision or
# width near 2**31, slice steps and indices at the limits, round() to -2**31 places, readline
# with the most negative size, and a native base's __init__ with no arguments. The expected
# output is this system's own: CPython computes 10 ** 2**31 for the round and a 2 GB string for
# the precision.
import io


def show(name, fn):
    try:
        r = fn()
        print(name, "->", repr(r)[:40])
    except Exception as e:
        print(name, type(e).__name__)


show("% precision", lambda: '%.2147483647d' % -5)
show("% width", lambda: '%2147483647d' % 5)
show("% star precision", lambda: '%.*d' % (2**31 - 1, 5))
for step in (2**31 - 1, -2**31, -2**31 + 1):
    for start in (None, 0, 1, 2, -1):
        show("list[%s::%d]" % (start, step), lambda: [1, 2, 3][start::step])
show("str[1::2**31-1]", lambda: "abc"[1::2**31 - 1])
show("bytes[2::-2**31]", lambda: b"abc"[2::-2**31])
show("list[-2**31:-2**31]", lambda: [1, 2, 3][-2**31:-2**31])
show("list[-2**31:2**31-1]", lambda: [1, 2, 3][-2**31:2**31 - 1])
show("list[:-2**31:-1]", lambda: [1, 2, 3][:-2**31:-1])
show("str[-2**31:]", lambda: "abc"[-2**31:])
show("slice.indices", lambda: slice(-2**31, 2**31 - 1, -2**31).indices(10))
show("range slice", lambda: range(10)[-2**31:2**31 - 1:2**31 - 1])
show("round(15, -2**31)", lambda: round(15, -2**31))
show("round(-15, -2**31)", lambda: round(-15, -2**31))
show("round(2**100, -2**31)", lambda: round(2**100, -2**31))
show("round(1234567, -3)", lambda: round(1234567, -3))
show("round(25, -1)", lambda: round(25, -1))
show("round(5 * 10**25, -26)", lambda: round(5 * 10**25, -26))
show("round(15 * 10**25, -26)", lambda: round(15 * 10**25, -26))
show("round(1.5, -2**31)", lambda: round(1.5, -2**31))
show("round(1.5, 2**31 - 1)", lambda: round(1.5, 2**31 - 1))
show("StringIO.readline(-2**31)", lambda: io.StringIO("abc\ndef").readline(-2**31))
show("BytesIO.readline(-2**31)", lambda: io.BytesIO(b"abc\ndef").readline(-2**31))
show("StringIO.readline(-7)", lambda: io.StringIO("abc\ndef").readline(-7))


class L(list):
    def __init__(self):
        super().__init__()


class D(dict):
    def __init__(self):
        super().__init__()


class B(bytearray):
    def __init__(self):
        super().__init__()


for cls in (L, D, B):
    show(cls.__name__ + "()", lambda: (len(cls()), type(cls()).__name__))
