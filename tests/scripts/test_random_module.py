#!/usr/bin/env python3
"""random on the firmware against a model of its generator (Yasmarang: 32-bit output, seeded by
seed(), state kept from call to call) written here from the published algorithm: the raw draws,
getrandbits, randrange's rejection sampling, randint, choice, random and uniform must give
exactly the model's values for a fixed seed; and the argument errors. On the booted board, the
generator's state outlives a program run: seeded in boot.py, each run of code.py (after Ctrl-D)
continues the sequence.

Usage: test_random_module.py BUILD_DIR
"""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, run_program  # noqa: E402

M = 0xFFFFFFFF


class Yasmarang:
    def __init__(self, seed):
        self.pad, self.n, self.d, self.dat = seed & M, 69, 233, 0

    def draw(self):
        x = (self.pad + self.dat + self.d * self.n) & M
        self.pad = ((x << 3) | (x >> 29)) & M
        self.n = self.pad | 2
        self.d ^= ((self.pad >> 1) | (self.pad << 31)) & M
        self.dat = (self.dat ^ (self.pad & 0xFF) ^ (self.d >> 8) ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & M

    def getrandbits(self, k):
        return 0 if k == 0 else self.draw() & (M >> (32 - k))

    def randrange(self, start, stop, step=1):
        if step > 0:
            count = (stop - start + step - 1) // step
        elif step == -1:
            count = -(stop - start + step + 1)
        else:
            # The firmware's division truncates toward zero.
            num = stop - start + step + 1
            count = -((-num) // step) if num * step < 0 else num // step
        mask = 1
        while mask < count:
            mask = mask << 1 | 1
        while True:
            k = self.draw() & mask
            if k < count:
                return start + step * k

    def random_raw(self):
        """The single-precision value in [0, 1) before it becomes a float object."""
        bits = (self.draw() & 0x7FFFFF) | 0x3F800000
        return struct.unpack("<f", struct.pack("<I", bits))[0] - 1.0

    def random(self):
        return firmware_float(self.random_raw())

    def uniform(self, a, b):
        t = f32((b - a) * self.random_raw())
        return firmware_float(f32(a + t))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


PROGRAM = r"""
import random, struct
def fl(x):
    return struct.pack('<f', x).hex()
random.seed(1)
print('bits32', [random.getrandbits(32) for i in range(20)])
random.seed(2**32 + 1)
print('bits32again', [random.getrandbits(32) for i in range(5)])
random.seed(12345)
print('bits', [random.getrandbits(k) for k in (0, 1, 2, 5, 8, 16, 31, 32, 3, 0, 17)])
print('range', [random.randrange(10) for i in range(30)])
print('range2', [random.randrange(-5, 5) for i in range(30)])
print('range3', [random.randrange(0, 10, 3) for i in range(30)])
print('range4', [random.randrange(10, 0, -3) for i in range(30)])
print('range5', [random.randrange(100, -100, -1) for i in range(30)])
print('range6', [random.randrange(-2**31, 2**31 - 1) for i in range(10)])
print('randint', [random.randint(1, 6) for i in range(30)], random.randint(3, 3))
seq = ['a', 'b', 'c', 'd', 'e']
print('choice', [random.choice(seq) for i in range(20)], random.choice('xyz'), random.choice(range(100, 200)))
print('random', [fl(random.random()) for i in range(20)])
print('uniform', [fl(random.uniform(-2, 6)) for i in range(10)])
def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__ + ':' + str(e)
print('errors', [attempt(f) for f in (
    lambda: random.getrandbits(33), lambda: random.getrandbits(-1), lambda: random.randrange(5, 5),
    lambda: random.randrange(5, 0), lambda: random.randrange(0, 10, -1), lambda: random.randrange(0, 10, 0),
    lambda: random.randint(4, 3), lambda: random.randint(0, 2147483647), lambda: random.choice([]),
    lambda: random.choice(''))])
random.seed(7)
r = [random.randrange(0, 10, 3) for i in range(200)]
print('spread', sorted(set(r)), sorted(set(random.randrange(10, 0, -3) for i in range(200))))
"""


def main():
    c = Checks()
    rc, out, err = run_program(sys.argv[1], PROGRAM)
    c.check(rc == 0, "program ran: %s %s" % (out[-300:], err))
    got = {}
    for line in out.splitlines():
        name, _, rest = line.partition(" ")
        got[name] = rest

    def expect(name, value):
        c.check(got.get(name) == value, "%s: got %s, wants %s" % (name, got.get(name), value))

    y = Yasmarang(1)
    expect("bits32", str([y.draw() for _ in range(20)]))
    y = Yasmarang(1)
    expect("bits32again", str([y.draw() for _ in range(5)]))
    y = Yasmarang(12345)
    expect("bits", str([y.getrandbits(k) for k in (0, 1, 2, 5, 8, 16, 31, 32, 3, 0, 17)]))
    expect("range", str([y.randrange(0, 10) for _ in range(30)]))
    expect("range2", str([y.randrange(-5, 5) for _ in range(30)]))
    expect("range3", str([y.randrange(0, 10, 3) for _ in range(30)]))
    expect("range4", str([y.randrange(10, 0, -3) for _ in range(30)]))
    expect("range5", str([y.randrange(100, -100, -1) for _ in range(30)]))
    expect("range6", str([y.randrange(-2**31, 2**31 - 1) for _ in range(10)]))
    expect("randint", "%s 3" % [y.randrange(1, 7) for _ in range(30)])
    y.randrange(3, 4)
    seq = ["a", "b", "c", "d", "e"]
    choice = [seq[y.randrange(0, 5)] for _ in range(20)]
    expect("choice", "%s %s %s" % (choice, "xyz"[y.randrange(0, 3)], 100 + y.randrange(0, 100)))
    expect("random", str([struct.pack("<f", y.random()).hex() for _ in range(20)]))
    uni = []
    for _ in range(10):
        uni.append(struct.pack("<f", y.uniform(-2.0, 6.0)).hex())
    expect("uniform", str(uni))
    expect("errors", str(["ValueError:", "ValueError:", "ValueError:stop not reachable from start",
                          "ValueError:stop not reachable from start", "ValueError:invalid step",
                          "ValueError:randrange step cannot be zero", "ValueError:", "ValueError:",
                          "IndexError:empty sequence", "IndexError:empty sequence"]))
    expect("spread", "[0, 3, 6, 9] [1, 4, 7, 10]")
    board_runs_continue(c, sys.argv[1])
    c.finish()


def board_runs_continue(c, build):
    from velvane_board import CTRL_D, Board, drive_write, new_drive, plain
    waiting = "Press any key to enter the REPL. Use CTRL-D to reload."
    with tempfile.TemporaryDirectory() as d:
        image = new_drive(build, d)
        drive_write(image, "/boot.py", "import random\nrandom.seed(99)\n", d)
        drive_write(image, "/code.py", "import random\nprint('draw', random.getrandbits(32))\n", d)
        b = Board(build, d).start()
        try:
            first = plain(b.expect(waiting, timeout=20))
            b.write(CTRL_D)
            second = plain(b.expect(waiting, timeout=20))
        finally:
            b.stop()
    y = Yasmarang(99)
    want = [y.draw(), y.draw()]
    c.check("draw %d\r\n" % want[0] in first, "first run continues boot.py's seed: %r" % first[-200:])
    c.check("draw %d\r\n" % want[1] in second, "the next run continues the sequence: %r" % second[-200:])


if __name__ == "__main__":
    main()
