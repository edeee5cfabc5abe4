# Methods that convert an argument (__index__, __int__, __float__) after reading their own length
# or storage: the conversion may run Python code that grows or shrinks the very array. This
# system converts first and then stores where the array is now (append at its current end, an
# index checked again against its current length); CPython stores at positions read before the
# conversion, so the expected output is this system's own.
import array


class Grow:
    def __init__(self, target, v):
        self.t = target
        self.v = v

    def __index__(self):
        self.t.extend(b"x" * 100 if isinstance(self.t, bytearray) else [7] * 100)
        return self.v

    __int__ = __index__

    def __float__(self):
        self.__index__()
        return float(self.v)


class Shrink(Grow):
    def __index__(self):
        self.t[:] = self.t[:1]
        return self.v

    __int__ = __index__


MAKERS = [
    ("bytearray", lambda: bytearray(b"abc")),
    ("array i", lambda: array.array("i", [1, 2, 3])),
    ("array B", lambda: array.array("B", [1, 2, 3])),
    ("array q", lambda: array.array("q", [1, 2, 3])),
    ("array f", lambda: array.array("f", [1, 2, 3])),
    ("array d", lambda: array.array("d", [1, 2, 3])),
]


def run(name, fn):
    try:
        print(name, "->", fn())
    except Exception as e:
        print(name, type(e).__name__)


for name, make in MAKERS:
    def append(make=make):
        a = make()
        a.append(Grow(a, 65))
        return len(a), a[0], a[3], a[-1]

    def extend(make=make):
        a = make()
        a.extend([Grow(a, 5), Grow(a, 6)])
        return len(a), a[-2], a[-1]

    def append_shrink(make=make):
        a = make()
        a.append(Shrink(a, 66))
        return len(a), list(a)

    run(name + " append growing", append)
    run(name + " extend growing", extend)
    run(name + " append shrinking", append_shrink)

for name, make in MAKERS:
    def store_grow(make=make):
        a = make()
        a[2] = Grow(a, 66)
        return len(a), a[2]

    def store_shrink(make=make):
        a = make()
        a[2] = Shrink(a, 67)
        return len(a)

    run(name + " store growing", store_grow)
    run(name + " store shrinking", store_shrink)
