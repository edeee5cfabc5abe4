# Deep structures, deeply nested source and self-referring protocols: each recursive step checks
# the machine stack, so every case ends in RuntimeError instead of overflowing the interpreter's
# stack. The depths are far past what the board's stack allows and within what its heap holds.
N = 600


def nest_list(n):
    a = 0
    for i in range(n):
        a = [a]
    return a


def nest_tuple(n):
    t = 0
    for i in range(n):
        t = (t,)
    return t


def nest_dict(n):
    d = 0
    for i in range(n):
        d = {1: d}
    return d


def nest_ordered(n):
    from collections import OrderedDict
    d = 0
    for i in range(n):
        d = OrderedDict([(1, d)])
    return d


def nest_frozenset(n):
    s = frozenset()
    for i in range(n):
        s = frozenset([s])
    return s


def self_instance(*hooks):
    # An instance set as its own class's hooks.
    class C:
        pass
    c = C()
    for name in hooks:
        setattr(C, name, c)
    return c


def self_holding_list():
    a = [1]
    a.append(a)
    return a


def class_chain(n):
    # Every class has two bases, so the first is searched by recursion.
    class B:
        pass
    for i in range(n):
        class X(B, object):
            pass
        B = X
    return B


def nest_src(open_, inner, close, n):
    return open_ * n + inner + close * n


cases = [
    ("compile calls", lambda: compile(nest_src("f(", "x", ")", 200), "s", "eval")),
    ("compile subscripts", lambda: compile(nest_src("x[", "x", "]", 300), "s", "eval")),
    ("compile dicts", lambda: compile(nest_src("{1:", "x", "}", 300), "s", "eval")),
    ("compile unary", lambda: compile("-" * 1000 + "x", "s", "eval")),
    ("compile not", lambda: compile("not " * 1000 + "x", "s", "eval")),
    ("compile power", lambda: compile("x**" * 1000 + "x", "s", "eval")),
    ("compile if-else", lambda: compile("x if x else " * 300 + "x", "s", "eval")),
    ("compile if and", lambda: compile("if " + nest_src("x and (", "x", ")", 300) + ": pass", "s", "exec")),
    ("compile targets", lambda: compile(nest_src("[", "a", "]", 300) + " = x", "s", "exec")),
    ("compile del", lambda: compile("del " + nest_src("[", "a", "]", 300), "s", "exec")),
    ("eval", lambda: eval("-" * 1000 + "1")),
    ("list ==", lambda: nest_list(N) == nest_list(N)),
    ("list !=", lambda: nest_list(N) != nest_list(N)),
    ("list <", lambda: nest_list(N) < nest_list(N)),
    ("list >=", lambda: nest_list(N) >= nest_list(N)),
    ("list in", lambda: nest_list(N) in [nest_list(N)]),
    ("list.index", lambda: [nest_list(N)].index(nest_list(N))),
    ("list.count", lambda: [nest_list(N)].count(nest_list(N))),
    ("list.remove", lambda: [nest_list(N)].remove(nest_list(N))),
    ("tuple ==", lambda: nest_tuple(N) == nest_tuple(N)),
    ("tuple <=", lambda: nest_tuple(N) <= nest_tuple(N)),
    ("tuple in", lambda: nest_tuple(N) in (nest_tuple(N),)),
    ("tuple hash", lambda: hash(nest_tuple(N))),
    ("tuple as dict key", lambda: {nest_tuple(N): 1}),
    ("tuple in set", lambda: nest_tuple(N) in {1}),
    ("dict ==", lambda: nest_dict(N) == nest_dict(N)),
    ("OrderedDict ==", lambda: nest_ordered(N) == nest_ordered(N)),
    ("frozenset hash", lambda: hash(nest_frozenset(N))),
    ("frozenset ==", lambda: nest_frozenset(N) == nest_frozenset(N)),
    ("repr list", lambda: repr(nest_list(N))),
    ("str tuple", lambda: str(nest_tuple(N))),
    ("repr dict", lambda: repr(nest_dict(N))),
    ("sorted", lambda: sorted([nest_list(N), nest_list(N)])),
    ("max", lambda: max(nest_list(N), nest_list(N))),
    ("__call__ is an instance", lambda: self_instance("__call__")()),
    ("__getitem__ is an instance", lambda: self_instance("__call__", "__getitem__")[0]),
    ("__get__ is an instance", lambda: self_instance("__get__", "x").x),
    ("__set__ is an instance", lambda: setattr(self_instance("__get__", "__set__", "x"), "x", 1)),
    ("__hash__ is an instance", lambda: hash(self_instance("__call__", "__hash__"))),
    ("__eq__ is an instance", lambda: self_instance("__call__", "__eq__") == 1),
    ("__iter__ is an instance", lambda: iter(self_instance("__call__", "__iter__"))),
    ("list holding itself", lambda: repr(self_holding_list())),
    ("class chain", lambda: class_chain(1000)().missing),
]
import gc
for name, fn in cases:
    # Each case starts from a collected heap.
    gc.collect()
    try:
        fn()
        print(name, "done")
    except RuntimeError as e:
        print(name, "RuntimeError", e)
    except MemoryError:
        print(name, "MemoryError")

# The interpreter goes on normally after each of them.
print(nest_list(20) == nest_list(20), nest_tuple(20) != nest_tuple(20), hash(nest_tuple(20)) == hash(nest_tuple(20)))
print(eval("-" * 20 + "1"), len(repr(nest_list(20))))
