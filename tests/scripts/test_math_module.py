#!/usr/bin/env python3
"""math on the firmware against CPython's math, at single-precision tolerance.

The firmware converts each argument to a single-precision float (two low mantissa bits dropped)
and calls the C library's single-precision function, so CPython's reference is computed on the
argument as the firmware holds it. Where CPython raises for an argument outside the domain and
the firmware returns what the C function gives (nan or inf), the reference is the C library's own
single-precision function, called through ctypes. The domain checks of sqrt and log, and the
int results of ceil, floor and trunc, are checked as such.

Usage: test_math_module.py BUILD_DIR
"""
import ctypes
import ctypes.util
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, run_program  # noqa: E402

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))


def c_float_fun(name, n):
    f = getattr(LIBM, name)
    f.restype = ctypes.c_float
    f.argtypes = [ctypes.c_float] * n
    return f


ONE = ["sqrt", "exp", "log", "cos", "sin", "tan", "acos", "asin", "atan", "fabs", "ceil", "floor", "trunc",
       "frexp", "modf", "isfinite", "isinf", "isnan", "radians", "degrees"]
TWO = ["pow", "atan2", "fmod", "copysign", "log", "ldexp"]
ARGS1 = [0, 1, -1, 2, 0.5, -0.5, 0.25, 3.0, 10, 100.5, -7.25, 1e-3, 1e3, 1e6, -1e6, 2.5, -2.5, 0.1, 0.9, -0.9,
         1e30, 1e39, -1e39, 88.5, 3.14159265, 1.5707963, -0.0, float("inf"), float("-inf"), float("nan"), 7,
         2**40, -(2**35)]
ARGS2 = [(2, 3), (2, 0.5), (-2, 3), (-2, 0.5), (0, -1), (0, 0), (10, -2), (1.5, 2.5), (1, 2), (-1, -2),
         (8, 2), (100, 10), (5.5, 2), (-5.5, 2), (5, -3), (1e10, 3), (7, 0), (3, float("inf")), (2, 100),
         (1, 2.9), (1, -2.9), (0.75, 4), (3, -0.0), (-0.0, 1), (float("nan"), 1), (8, 1), (2, -1), (0, 2),
         (-1, 2), (1e38, 10), (float("nan"), float("nan"))]
# Single-precision C functions for the cases CPython refuses.
C_NAME = {"sqrt": "sqrtf", "exp": "expf", "log": "logf", "cos": "cosf", "sin": "sinf", "tan": "tanf",
          "acos": "acosf", "asin": "asinf", "atan": "atanf", "fabs": "fabsf", "pow": "powf", "atan2": "atan2f",
          "fmod": "fmodf"}


def lit(v):
    """A Python literal for an argument (non-finite floats spelt as float calls)."""
    if isinstance(v, float) and not math.isfinite(v):
        return "float(%r)" % str(v)
    return repr(v)


def program():
    lines = ["import math", "def show(name, f, *a):", "    try:", "        r = f(*a)",
             "    except Exception as e:", "        r = type(e).__name__ + ' ' + str(e)",
             "    if isinstance(r, float):", "        r = '%.9g' % r",
             "    elif isinstance(r, tuple):", "        r = tuple('%.9g' % v if isinstance(v, float) else v for v in r)",
             "    print(name, repr(r))"]
    for n in ONE:
        for a in ARGS1:
            lines.append("show(%r, math.%s, %s)" % (n, n, lit(a)))
    for n in TWO:
        for a, b in ARGS2:
            lines.append("show(%r, math.%s, %s, %s)" % (n, n, lit(a), lit(b)))
    lines += ["import struct", "print('e', struct.pack('<f', math.e).hex(), 'pi', struct.pack('<f', math.pi).hex())",
              "print('names', [k for k in dir(math) if not k.startswith('_')])"]
    return "\n".join(lines) + "\n"


def reference(name, args):
    """CPython's result on the firmware's arguments, or the C function's where CPython refuses."""
    fa = [firmware_float(float(a)) for a in args]
    if name == "ldexp":
        # Truncated toward zero, saturating as the chip's conversion does (NaN gives 0).
        e = fa[1]
        fa[1] = 0 if math.isnan(e) else max(-2**31, min(2**31 - 1, int(e) if math.isfinite(e) else int(math.copysign(2**31, e))))
    try:
        return getattr(math, name)(*fa)
    except (ValueError, OverflowError, ZeroDivisionError) as e:
        if name in ("ceil", "floor", "trunc"):
            return type(e).__name__
        if name in C_NAME:
            return float(c_float_fun(C_NAME[name], len(fa))(*fa))
        if name == "ldexp":
            return math.copysign(math.inf, fa[0]) if fa[1] > 0 else math.copysign(0.0, fa[0])
        raise


def close(got, want):
    if isinstance(want, bool) or isinstance(want, int):
        return got == want
    if math.isnan(want):
        return math.isnan(got)
    if math.isinf(want):
        return got == want
    if abs(want) > 3.4028234e38:
        # Beyond single precision: the firmware gives infinity.
        return math.isinf(got) and (got > 0) == (want > 0)
    if abs(want) < 1.2e-38:
        return abs(got) < 1.2e-38
    return math.isclose(got, want, rel_tol=3e-6, abs_tol=1e-6)


def parse(text):
    if isinstance(text, tuple):
        return tuple(parse(t) for t in text)
    if isinstance(text, str) and not text.startswith(("ValueError", "OverflowError")):
        return float(text)
    return text


def main():
    c = Checks()
    rc, out, err = run_program(sys.argv[1], program())
    c.check(rc == 0, "program ran: %s" % err)
    lines = out.splitlines()
    got = []
    for line in lines:
        name, _, rest = line.partition(" ")
        got.append((name, rest))
    cases = [(n, (a,)) for n in ONE for a in ARGS1] + [(n, ab) for n in TWO for ab in ARGS2]
    c.check(len(got) >= len(cases) + 2, "all cases printed (%d lines)" % len(got))
    domain = "ValueError math domain error"
    for (name, args), (gname, text) in zip(cases, got):
        c.check(gname == name, "order at %s%r" % (name, args))
        r = parse(eval(text))
        fa = [firmware_float(float(a)) for a in args]
        what = "%s%r gave %r" % (name, tuple(args), r)
        if name == "sqrt" and fa[0] < 0:
            c.check(r == domain, what + ", wants the domain error")
            continue
        if name == "log" and (fa[0] <= 0 or (len(fa) == 2 and (fa[1] <= 0 or fa[1] == 1))):
            c.check(r == domain, what + ", wants the domain error")
            continue
        want = reference(name, args)
        if name in ("ceil", "floor", "trunc"):
            if isinstance(want, str):
                c.check(isinstance(r, str) and r.startswith(want), what + ", wants " + want)
            else:
                c.check(r == want and isinstance(r, int), what + ", wants %r" % want)
        elif name in ("isfinite", "isinf", "isnan"):
            c.check(r is want, what + ", wants %r" % want)
        elif name == "frexp":
            c.check(isinstance(r, tuple) and close(r[0], want[0]) and r[1] == want[1], what + ", wants %r" % (want,))
        elif name == "modf":
            c.check(isinstance(r, tuple) and close(r[0], want[0]) and close(r[1], want[1]),
                    what + ", wants %r" % (want,))
        else:
            c.check(isinstance(r, float) and close(r, want), what + ", wants %r" % want)
    tail = lines[len(cases):]
    c.check(len(tail) >= 1 and tail[0] == "e %s pi %s" % (struct.pack("<f", firmware_float(math.e)).hex(),
                                                    struct.pack("<f", firmware_float(math.pi)).hex()),
            "constants: %r" % (tail[:1],))
    names = ["e", "pi", "sqrt", "pow", "exp", "log", "cos", "sin", "tan", "acos", "asin", "atan", "atan2",
             "ceil", "copysign", "fabs", "floor", "fmod", "frexp", "ldexp", "modf", "isfinite", "isinf",
             "isnan", "trunc", "radians", "degrees"]
    c.check(len(tail) >= 2 and sorted(eval(tail[1].partition(" ")[2])) == sorted(names), "module table: %r" % (tail[1:2],))
    c.finish()


if __name__ == "__main__":
    main()
