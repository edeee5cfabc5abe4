# A float operator tells two floats from the other words with the same low bits (interned
# strings, None, True, False) and from small ints and objects: each pairing answers as the types
# do, in both orders, for arithmetic and for a comparison feeding a jump. (Results are single
# precision here: the arithmetic shows its result's type only.)
others = ["", "ab", None, True, False, 0, 3, -2**30, 2**30 - 1, 2**40, (1,), [2.5]]
floats = [1.5, -2.25, 0.0, float("inf"), float("nan")]


def show(f):
    try:
        r = f()
        return r if isinstance(r, str) else type(r).__name__
    except TypeError:
        return "TypeError"
    except ZeroDivisionError:
        return "ZeroDivisionError"


for x in floats:
    for y in others:
        row = [show(lambda: x + y), show(lambda: y - x), show(lambda: x * y), show(lambda: y / x)]
        row.append(show(lambda: "lt" if x < y else "ge"))
        row.append(show(lambda: "eq" if y == x else "ne"))
        print(repr(x), repr(y), " ".join(row))
