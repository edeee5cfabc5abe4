# Indexes and slices whose conversion (__int__, __index__: Python code) empties or shortens the
# very list, bytearray, array or deque being indexed: the length is read after the conversion,
# so nothing is read or written outside the items.
import array
from collections import deque


class I:
    # An index whose conversion empties (or shortens) the sequence it indexes.
    def __init__(self, t, v):
        self.t = t
        self.v = v

    def __int__(self):
        if isinstance(self.t, deque):
            while len(self.t) > 1:
                self.t.pop()
        elif isinstance(self.t, list):
            del self.t[1:]
        else:
            self.t[:] = self.t[:1]
        return self.v

    __index__ = __int__


def setitem(a, i, v):
    a[i] = v


def delitem(a, i):
    del a[i]


def show(name, fn):
    try:
        print(name, "->", fn())
    except Exception as e:
        print(name, type(e).__name__)


MAKERS = [("list", lambda: list(range(100))), ("bytearray", lambda: bytearray(range(100))),
          ("array", lambda: array.array('i', range(100)))]
for name, make in MAKERS:
    for v in (50, 0, -1, -60):
        a = make()
        show("%s[%d]" % (name, v), lambda: (a[I(a, v)], len(a)))
        if name != "bytearray":
            # (CPython's bytearray stores into the storage it read before the conversion:
            # this system's answer is in arrays/convert_resizes.py.)
            a = make()
            show("%s[%d] =" % (name, v), lambda: (setitem(a, I(a, v), 7), list(a)))
    a = make()
    show(name + "[I:]", lambda: list(a[I(a, 50):]))
    a = make()
    show(name + "[:I]", lambda: list(a[:I(a, 50)]))
    if name == "list":
        a = make()
        show(name + "[I:I:I]", lambda: list(a[I(a, 90):I(a, 2):I(a, -1)]))
    a = make()
    show(name + "[I:] =", lambda: (setitem(a, slice(I(a, 50), None), make()[:3]), list(a)))
a = list(range(100))
show("list del [I]", lambda: (delitem(a, I(a, 50)), a))
a = list(range(100))
show("list del [I:]", lambda: (delitem(a, slice(I(a, 50), None)), a))
for v in (50, 0, -1):
    a = list(range(100))
    show("list.pop(%d)" % v, lambda: (a.pop(I(a, v)), a))
a = list(range(100))
show("list.insert", lambda: (a.insert(I(a, 50), "x"), a))
a = list(range(100))
show("list.index", lambda: a.index(0, I(a, 0), 100))
d = deque(range(50), 60)
show("deque[40]", lambda: d[I(d, 40)])
d = deque(range(50), 60)
show("deque[0]", lambda: d[I(d, 0)])
