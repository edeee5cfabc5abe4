# object.__new__ cannot make an instance of a subclass of a native type: only the native base's
# constructor gives it its native part, so it is refused with CPython's TypeError.
for base in (tuple, list, dict, str, int, bytes, set, frozenset, float, bytearray, Exception):
    class X(base):
        def __new__(cls):
            return object.__new__(cls)
    try:
        x = X()
        print(base.__name__, "made", type(x).__name__)
    except TypeError as e:
        print(base.__name__, "TypeError", e)


# Plain classes, and subclasses of subclasses of plain classes, are made as before.
class Y:
    pass


class Z(Y):
    def __new__(cls, v):
        o = object.__new__(cls)
        o.v = v
        return o


print(type(object.__new__(Y)).__name__, Z(4).v)


# A class deriving from a plain class and a native type is refused too.
class W(Y, list):
    pass


try:
    object.__new__(W)
except TypeError:
    print("W TypeError")
