# Instructions whose common path cannot raise (loads, stores, small-int and float arithmetic, list
# subscripts, range steps, jumps on bools) raise on their slow paths: each such exception must be
# caught by the handler around that instruction, also right after a loop's backward jump, inside
# an except or finally body and in a nested function.


class Bad:
    def __bool__(self):
        raise ValueError("bool")

    def __len__(self):
        raise ValueError("len")


class Picky(list):
    def __getitem__(self, i):
        if i == 2:
            raise KeyError(i)
        raise IndexError(i)

    def __setitem__(self, i, v):
        if i == 2:
            raise KeyError(i)
        raise IndexError(i)


def gen_fail(n):
    for i in range(n):
        yield i
    raise OSError("gen")


class ItFail:
    def __iter__(self):
        return self

    def __next__(self):
        raise OSError("next")


def site(name, f):
    try:
        print(name, f())
    except Exception as e:
        print(name, type(e).__name__)


def loop_then(op):
    # The raising instruction follows a backward jump and a run of plain loads and stores.
    total = 0
    for i in range(3):
        total += i
    return op(total)


def store(seq, i):
    seq[i] = 0
    return seq[0]


L = [1, 2, 3]
P = Picky([1, 2, 3])
cases = [
    ("list index", lambda t: L[t + 5]),
    ("list store", lambda t: store(L, t + 5)),
    ("picky load", lambda t: P[t - 1]),
    ("picky store", lambda t: store(P, t - 1)),
    ("bool", lambda t: 1 if Bad() else 2),
    ("not", lambda t: not Bad()),
    ("and", lambda t: Bad() and t),
    ("float floordiv", lambda t: 1.5 // (t - 3.0)),
    ("float mod", lambda t: 1.5 % (t * 0.0)),
    ("float pow", lambda t: (t - 3.0) ** -1),
    ("int floordiv", lambda t: t // (t - 3)),
    ("gen", lambda t: [x for x in gen_fail(t)]),
    ("iter", lambda t: [x for x in ItFail()]),
    ("tuple index", lambda t: (1, 2)[-t]),
]
for name, op in cases:
    site(name, lambda: loop_then(op))


def in_handlers(op):
    out = []
    try:
        try:
            raise RuntimeError("first")
        except RuntimeError:
            a = 1
            b = a
            out.append(op(b))
    except Exception as e:
        out.append(type(e).__name__)
    try:
        try:
            pass
        finally:
            c = 2
            out.append(op(c))
    except Exception as e:
        out.append(type(e).__name__)
    return out


for name, op in cases:
    print(name, in_handlers(lambda t: op(t + 2)))


def unbound_local():
    x = 1
    if x > 5:
        y = 2
    return y


def unbound_free():
    def inner():
        return v
    r = inner
    try:
        return r()
    finally:
        v = 1


def unbound_many():
    # More than 16 locals: the last one is read by the long form of the load.
    a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = a8 = a9 = a10 = a11 = a12 = a13 = a14 = a15 = 0
    if a0:
        a16 = 1
    return a16 + a15


for f in (unbound_local, unbound_free, unbound_many):
    try:
        f()
    except NameError as e:
        print(f.__name__, "NameError")

# A range beyond the small ints steps through big ints; a loop over one stops where it should.
big = 2**30
print([i - big for i in range(big - 2, big + 2)])
print([i + big for i in range(-big - 2, -big + 2)])
print([i for i in range(big + 3, big - 3, -2)])
for i in range(2**31 - 2, 2**31 + 1):
    print(i)
# A loop whose body raises after a few steps leaves its iterator slots to the handler.
hits = []
for n in range(3):
    try:
        for i in range(10):
            if i == n:
                hits.append(L[i + 10])
    except IndexError:
        hits.append(n)
print(hits)
