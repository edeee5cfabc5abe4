#!/usr/bin/env python3
"""rainbowio.colorwheel on the firmware against a model of the wheel computed here in single
precision (positions taken modulo 256, three thirds of 85 positions, each fading one primary
into the next), over whole, fractional, negative and large positions, and the fixed points.

Usage: test_rainbowio_module.py BUILD_DIR
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, run_program  # noqa: E402


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def level(pos):
    v = math.trunc(f32(pos * 3.0))
    return min(v, 255)


def colorwheel(pos):
    pos = firmware_float(pos)
    pos = f32(pos - f32(256.0 * math.trunc(f32(pos / 256.0))))
    if pos < 0:
        pos = f32(pos + 256.0)
    if pos < 85:
        v = level(pos)
        return (255 - v) << 16 | v << 8
    if pos < 170:
        v = level(f32(pos - 85.0))
        return (255 - v) << 8 | v
    v = level(f32(pos - 170.0))
    return (255 - v) | v << 16


EXTRA = [42.5, 84.9, 85, 169.99, 170, 255, 255.9, 256, 1e6 + 0.5, -1e6, 12345.678, -0.25, 2**20 + 3]
POSITIONS = [i * 0.5 for i in range(-520, 1040)] + EXTRA


def main():
    c = Checks()
    prog = "import rainbowio\nfor p in [i * 0.5 for i in range(-520, 1040)] + %r:\n" % (EXTRA,)
    prog += "    print(rainbowio.colorwheel(p))\n"
    prog += "print(rainbowio.colorwheel(7), rainbowio.colorwheel(True))\n"
    prog += "print(hex(rainbowio.colorwheel(float('nan'))), hex(rainbowio.colorwheel(float('inf'))))\n"
    prog += "try:\n    rainbowio.colorwheel('x')\nexcept TypeError as e:\n    print('TypeError', e)\n"
    rc, out, err = run_program(sys.argv[1], prog)
    c.check(rc == 0, "program ran: %s" % err)
    lines = out.splitlines()
    c.check(len(lines) == len(POSITIONS) + 3, "all positions printed")
    for p, line in zip(POSITIONS, lines):
        c.check(int(line) == colorwheel(p), "colorwheel(%r) gave %s, wants %d" % (p, line, colorwheel(p)))
    got = dict(zip(POSITIONS, (int(x) for x in lines)))
    c.check(got[42.5] == 0x807F00 and got[0] == 0xFF0000 and got[85] == 0x00FF00 and got[170] == 0x0000FF
            and got[256] == 0xFF0000 and got[-1] == got[255], "fixed points of the wheel")
    tail = lines[len(POSITIONS):]
    c.check(tail[:1] == ["%d %d" % (colorwheel(7), colorwheel(1))], "int and bool positions: %r" % tail[:1])
    # A NaN position (and infinity, which becomes NaN modulo 256) lands in the last third at level 0.
    c.check(tail[1:2] == ["0xff 0xff"], "non-finite positions: %r" % tail[1:2])
    c.check(tail[2:3] == ["TypeError can't convert str to float"], "str position: %r" % tail[2:3])
    c.finish()


if __name__ == "__main__":
    main()
