#!/usr/bin/env python3
"""Writes single-precision float test values (run at build time by the numbers tests).

Each value is a CPython float rounded to single precision (struct 'f') and then stored as the
object word keeps it: the two lowest mantissa bits cleared and refilled from mantissa bits 2
and 3. Lines:
  repr BITS                         the formatter's repr is checked in the test itself
  fmt BITS SPEC TEXT                TEXT is SPEC applied to the exact stored value; only written
                                    when the value is not within 1e-6 (relative) of a rounding tie
"""
import random
import struct
import sys
from decimal import Decimal


def stored(x):
    b = struct.unpack('<I', struct.pack('<f', x))[0]
    if (b & 0x7f800000) == 0x7f800000:
        return None
    b = (b & ~3) | ((b >> 2) & 3)
    return b


def value(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def near_tie(v, form):
    """True when v lies close to the midpoint of two neighbouring texts of form."""
    kind = form[-1]
    prec = int(form[2:-1])
    d = Decimal(v)
    if d == 0:
        return False
    if kind == 'e':
        q = Decimal(1).scaleb(d.adjusted() - prec)
    else:
        q = Decimal(1).scaleb(-prec)
    frac = (abs(d) / q) % 1
    return abs(frac - Decimal('0.5')) < abs(d) / q * Decimal('1e-6') + Decimal('1e-9')


def main():
    rng = random.Random(7)
    xs = [0.1, 0.2, 0.3, 1 / 3, 2 / 3, 1.0, 2.0, 10.0, 100.0, 1e5, 1e15, 1e16, 1e-5, 1e-4, 123456.789,
          3.14159265, 2.718281828, 1.17549435e-38, 3.4028234e38, 9.999999, 0.999999, 5e-324 * 0 + 1e-38,
          16777216.0, 16777217.0, 0.5, 0.25, 1.5, 1e10, 1e-10, 6.02214076e23, 1.602e-19]
    for _ in range(3000):
        xs.append(rng.uniform(1, 10) * 10.0 ** rng.randint(-37, 37) * rng.choice((1, -1)))
    for _ in range(500):
        xs.append(round(rng.uniform(0, 1000), rng.randint(0, 4)))
    lines = []
    for x in xs:
        b = stored(x)
        if b is None:
            continue
        v = value(b)
        lines.append(f"repr {b:08x}")
        for form in ('%.0e', '%.1e', '%.3e', '%.5e', '%.0f', '%.1f', '%.2f', '%.4f', '%.3g', '%.5g', '%g'):
            if form.endswith('f') and abs(v) >= 1e6:
                continue
            if form.endswith('g'):
                p = 6 if form == '%g' else int(form[2:-1])
                if near_tie(v, f'%.{p - 1}e'):
                    continue
            elif near_tie(v, form):
                continue
            lines.append(f"fmt {b:08x} {form} {form % v}")
    with open(sys.argv[1], 'w') as f:
        f.write("\n".join(lines) + "\n")


if __name__ == '__main__':
    main()
