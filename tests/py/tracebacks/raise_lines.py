# Each exception's traceback names the line of the instruction that raised, also where plain
# loads, stores and jumps run just before it: a loop over a failing generator, then a truth
# test that raises in the except body.
class Bad:
    def __bool__(self):
        raise ValueError("bool")


def items():
    yield 1
    raise OSError("gen")


def f(x):
    a = 1
    b = a
    try:
        for e in items():
            e = b
    except OSError:
        c = b
        d = c
        if Bad():
            pass
    return d


f(1)
