#!/usr/bin/env python3
"""Writes big-integer test vectors computed by CPython (run at build time by the numbers tests).

One case per line, fields separated by spaces, integers in signed hexadecimal:
  OP A B RESULT...
The test reads the operands with the engine's own base-16 reader and compares every result.
"""
import random
import sys


def h(v):
    return ('-' if v < 0 else '') + format(abs(v), 'x')


def interesting(rng):
    """Values around digit boundaries and random sizes, both signs."""
    out = [0, 1, -1, 2, -2, 0x7fff, 0x8000, 0xffff, 0x10000, -0x10000, 2**30 - 1, -2**30, 2**31 - 1,
           -2**31, 2**31, 2**32 - 1, 2**32, -2**32, 2**47, 2**48 - 1, 2**63 - 1, -2**63, 2**64, -(2**64) + 1]
    for bits in (15, 16, 17, 31, 32, 33, 48, 64, 65, 100, 127, 128, 129, 200, 256, 500, 1000, 2000):
        for _ in range(3):
            v = rng.getrandbits(bits) | (1 << (bits - 1))
            out.append(v if rng.random() < 0.5 else -v)
        out.append(2**bits - 1)
        out.append(-(2**bits))
    return out


def main():
    rng = random.Random(20240611)
    vals = interesting(rng)
    lines = []
    for _ in range(1500):
        a = rng.choice(vals)
        b = rng.choice(vals)
        lines.append(f"add {h(a)} {h(b)} {h(a + b)}")
        lines.append(f"sub {h(a)} {h(b)} {h(a - b)}")
        lines.append(f"mul {h(a)} {h(b)} {h(a * b)}")
        lines.append(f"and {h(a)} {h(b)} {h(a & b)}")
        lines.append(f"or {h(a)} {h(b)} {h(a | b)}")
        lines.append(f"xor {h(a)} {h(b)} {h(a ^ b)}")
        lines.append(f"cmp {h(a)} {h(b)} {h((a > b) - (a < b))}")
        if b != 0:
            q, r = divmod(a, b)
            lines.append(f"divmod {h(a)} {h(b)} {h(q)} {h(r)}")
    # Divisions with divisors of every length against longer dividends (the long-division paths).
    for _ in range(800):
        nb = rng.randint(1, 70)
        db = rng.randint(1, nb + 5)
        a = rng.getrandbits(nb * 16) * rng.choice((1, -1))
        b = (rng.getrandbits(db * 16) | 1) * rng.choice((1, -1))
        if rng.random() < 0.3:
            # Divisor with a full top digit and dividend close to a multiple: hard estimates.
            b = (0xffff << (16 * (db - 1))) | rng.getrandbits(16 * (db - 1)) if db > 1 else 0xffff
            a = b * rng.getrandbits(nb * 16) + rng.choice((0, 1, -1, b - 1))
        q, r = divmod(a, b)
        lines.append(f"divmod {h(a)} {h(b)} {h(q)} {h(r)}")
    # Divisors with a top 32-bit word near 2^32 or 2^31 and dividends just off a multiple: the
    # long division's estimate hits its largest value and its add-back step.
    B = 2**32
    for _ in range(400):
        n = rng.randint(2, 5)
        top = rng.choice([B - 1, B - 2, 2**31, 2**31 + 1, rng.getrandbits(32) | 2**31])
        b = top * B**(n - 1) + rng.getrandbits(32 * (n - 1))
        if rng.random() < 0.3:
            b >>= rng.randint(1, 31)  # the same shapes, normalised by a shift
        q = rng.choice([B - 1, B - 2, rng.getrandbits(32), rng.getrandbits(64), rng.getrandbits(200)])
        a = b * q + rng.choice([0, 1, b - 1, rng.getrandbits(32 * n) % b])
        a *= rng.choice((1, -1))
        b *= rng.choice((1, -1))
        qq, rr = divmod(a, b)
        lines.append(f"divmod {h(a)} {h(b)} {h(qq)} {h(rr)}")
    for v in vals:
        lines.append(f"neg {h(v)} {h(-v)}")
        lines.append(f"not {h(v)} {h(~v)}")
        lines.append(f"abs {h(v)} {h(abs(v))}")
        lines.append(f"bitlen {h(v)} {h(v.bit_length())}")
        lines.append(f"hash {h(v)} {h(((abs(v) % 2**32) * (-1 if v < 0 else 1) + 2**31) % 2**32 - 2**31)}")
        fits = -2**31 <= v < 2**31
        lines.append(f"asint {h(v)} {1 if fits else 0} {h(v if fits else 0)}")
        for n in (0, 1, 15, 16, 17, 31, 32, 33, 64, 100, 1000):
            lines.append(f"shl {h(v)} {h(n)} {h(v << n)}")
            lines.append(f"shr {h(v)} {h(n)} {h(v >> n)}")
        for base in range(2, 37):
            digits = "0123456789abcdefghijklmnopqrstuvwxyz"
            m, s = abs(v), ""
            while True:
                m, d = divmod(m, base)
                s = digits[d] + s
                if m == 0:
                    break
            lines.append(f"str {h(v)} {h(base)} {'-' if v < 0 else ''}{s}")
        for length in (0, 1, 2, 3, 4, 8, 9, 16, 40):
            for signed in (0, 1):
                if v < 0 and not signed:
                    continue
                try:
                    be = v.to_bytes(length, 'big', signed=bool(signed)).hex() or '.'
                    ok = 1
                except OverflowError:
                    be, ok = '.', 0
                lines.append(f"tobytes {h(v)} {length} {signed} {ok} {be}")
        if v >= 0:
            for length in (1, 5, 16, 40):
                b = v.to_bytes(max(length, (v.bit_length() + 7) // 8), 'big')
                lines.append(f"frombytes {b.hex()} {h(int.from_bytes(b, 'big'))} {h(int.from_bytes(b, 'little'))}")
    for _ in range(200):
        a = rng.choice(vals)
        e = rng.randint(0, 40)
        lines.append(f"pow {h(a)} {h(e)} {h(a ** e)}")
        m = rng.choice(vals)
        e2 = abs(rng.choice(vals))
        if m != 0:
            lines.append(f"powmod {h(a)} {h(e2)} {h(m)} {h(pow(a, e2, m))}")
    with open(sys.argv[1], 'w') as f:
        f.write("\n".join(lines) + "\n")


if __name__ == '__main__':
    main()
