#!/usr/bin/env python3
"""bitmaptools.readinto, dither and alphablend on the firmware against references computed here
from the same inputs: readinto's rows unpacked with NumPy (every depth, element size, byte swap,
pixel and row reversal), dithering and blending by models of their integer formulas (both
dither kernels and every 16-bit colour space and L8; Normal and Screen blends with skip
indexes and masks). Inputs come from a seeded generator.

Usage: test_bitmaptools_convert.py BUILD_DIR
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, need_imaging, run_program  # noqa: E402

need_imaging()
import numpy as np  # noqa: E402

PRELUDE = r'''
import bitmaptools, displayio, io
def dump(b):
    print(b''.join(b[i].to_bytes(2, 'little') for i in range(b.width * b.height)).hex())
def load(b, data):
    for i, v in enumerate(data):
        b[i] = v
CS = displayio.Colorspace
'''


def readinto_ref(data, w, h, bpp, es, rev_pix, swap, rev_rows, bits_per_value):
    rowsize = es * ((bpp * w + es * 8 - 1) // (es * 8))
    out = np.zeros((h, w), np.uint32)
    for i in range(h):
        row = bytearray(data[i * rowsize:(i + 1) * rowsize]) + bytes(8)
        if swap and es > 1:
            for k in range(0, rowsize, es):
                row[k:k + es] = row[k:k + es][::-1]
        y = h - 1 - i if rev_rows else i
        for x in range(w):
            if bpp == 1:
                v = (row[x // 8] >> (7 - x % 8 if rev_pix else x % 8)) & 1
            elif bpp == 2:
                v = (row[x // 4] >> (2 * (3 - x % 4) if rev_pix else 2 * (x % 4))) & 3
            elif bpp == 4:
                high = (x % 2 == 1) != rev_pix
                v = row[x // 2] >> 4 if high else row[x // 2] & 15
            elif bpp == 8:
                v = row[x]
            elif bpp == 16:
                v = int.from_bytes(row[2 * x:2 * x + 2], "little")
            elif bpp == 24:
                v = (row[3 * x] << 16) | (row[3 * x + 1] << 8) | row[3 * x + 2]
            else:
                v = int.from_bytes(row[4 * x:4 * x + 4], "little")
            out[y, x] = v & ((1 << bits_per_value) - 1)
    return out.flatten().tolist(), rowsize * h


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def swap16(p):
    return ((p & 0xFF) << 8) | ((p >> 8) & 0xFF)


def luminance(p, cs, depth):
    if depth == 8:
        return p
    if cs in ("RGB565_SWAPPED", "BGR565_SWAPPED"):
        p = swap16(p)
    top, mid, low = (p >> 8) & 0xF8, (p >> 3) & 0xFC, (p << 3) & 0xFF
    r, b = (low, top) if cs.startswith("BGR") else (top, low)
    return (154 * mid + 78 * r + 29 * b) >> 8


KERNELS = {"Atkinson": (2, 32, [(2, 0, 32), (-1, 1, 32), (0, 1, 32), (0, 2, 32)]),
           "FloydStenberg": (1, 112, [(-1, 1, 48), (0, 1, 80), (1, 1, 16)])}


def dither_ref(src, w, h, cs, depth, alg, dest_depth):
    mx, dl, terms = KERNELS[alg]
    rows = [[0] * (w + 2 * mx) for _ in range(3)]
    for k in range(min(3, h)):
        for x in range(w):
            rows[k][x + mx] = luminance(src[k * w + x], cs, depth)
    out, carry = [], 0
    for y in range(h):
        line = [0] * w
        rtl = y % 2 == 1
        for i in range(w):
            x = w - 1 - i if rtl else i
            v = s16(rows[0][x + mx] + carry)
            line[x] = v > 127
            e = s16(v - 255 if v >= 128 else v)
            for dx, dy, wt in terms:
                dx = -dx if rtl else dx
                rows[dy][x + mx + dx] = s16(rows[dy][x + mx + dx] + tdiv(e * wt, 256))
            carry = s16(tdiv(e * dl, 256))
        out += [(0xFFFF if dest_depth == 16 else 1) if b else 0 for b in line]
        rows = rows[1:] + rows[:1]
        if y + 3 < h:
            for x in range(w):
                rows[2][x + mx] = luminance(src[(y + 3) * w + x], cs, depth)
    return out


def blend_pair(a, b, f2, mode):
    return a + b - tdiv(a * b, 65536) if mode == "Screen" else b + tdiv(a * (256 - f2), 256)


def alphablend_ref(s1, s2, d, cs, f1, f2, mode, skip1, skip2, mask):
    f1, f2all = int(firmware_float(f1) * 256), int(firmware_float(f2) * 256)
    out = []
    for i in range(len(d)):
        a, b = s1[i], s2[i]
        if cs in ("RGB565_SWAPPED", "BGR565_SWAPPED"):
            a, b = swap16(a), swap16(b)
        use1 = skip1 is None or a != skip1
        use2 = skip2 is None or b != skip2
        f2 = f2all
        if mask is not None:
            use2 = use2 and mask[i] != 0
            f2 = tdiv(f2all * mask[i] + 127, 255)
        denom = f1 + f2 - tdiv(f1 * f2, 256)
        if cs == "L8":
            if use1 and use2:
                p = tdiv(blend_pair(a * f1, b * f2, f2, mode), denom) if denom > 0 else 0
            elif use1:
                p = tdiv(a * f1, 256)
            elif use2:
                p = tdiv(b * f2, 256)
            else:
                p = d[i]
            out.append(max(0, min(255, p)))
            continue
        if use1 and use2:
            if denom <= 0:
                out.append(d[i])
                continue
            fs = [tdiv(blend_pair(((a >> 8) & 0xF8) * f1, ((b >> 8) & 0xF8) * f2, f2, mode), denom),
                  tdiv(blend_pair(((a >> 3) & 0xFC) * f1, ((b >> 3) & 0xFC) * f2, f2, mode), denom),
                  tdiv(blend_pair(((a << 3) & 0xFF) * f1, ((b << 3) & 0xFF) * f2, f2, mode), denom)]
            p = ((fs[0] << 8) & 0xF800) | ((fs[1] << 3) & 0x07E0) | ((fs[2] >> 3) & 0x1F)
        elif use1 or use2:
            q, f = (a, f1) if use1 else (b, f2)
            p = tdiv((q & 0xF800) * f, 256) | tdiv((q & 0x07E0) * f, 256) | tdiv((q & 0x1F) * f, 256)
        else:
            out.append(d[i])
            continue
        p &= 0xFFFF
        if cs in ("RGB565_SWAPPED", "BGR565_SWAPPED"):
            p = swap16(p)
        out.append(p)
    return out


def main():
    build = sys.argv[1]
    rng = random.Random(162)
    prog, refs = [PRELUDE], []

    for bpp, es in [(1, 1), (1, 4), (2, 1), (4, 2), (8, 1), (8, 4), (16, 2), (16, 4), (24, 1), (32, 4)]:
        w, h = rng.randint(1, 13), rng.randint(1, 5)
        for bits in ([1, 8, 16] if bpp > 1 else [1, 4]):
            rev_pix, swap, rev_rows = rng.random() < 0.5, rng.random() < 0.5, rng.random() < 0.5
            size = es * ((bpp * w + es * 8 - 1) // (es * 8)) * h
            data = bytes(rng.randrange(256) for _ in range(size))
            want, _ = readinto_ref(data, w, h, bpp, es, rev_pix, swap, rev_rows, bits)
            prog.append("b = displayio.Bitmap(%d, %d, %d); bitmaptools.readinto(b, io.BytesIO(%r), %d, element_size=%d, "
                        "reverse_pixels_in_element=%s, swap_bytes_in_element=%s, reverse_rows=%s); dump(b)"
                        % (w, h, 1 << bits, data, bpp, es, rev_pix, swap, rev_rows))
            refs.append(("readinto bpp %d es %d into %d bits" % (bpp, es, bits), want))

    for cs in ["RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED", "L8"]:
        for alg in KERNELS:
            for dest_depth in (1, 16):
                w, h = rng.randint(1, 23), rng.randint(1, 7)
                depth = 8 if cs == "L8" else 16
                src = [rng.randrange(1 << depth) for _ in range(w * h)]
                prog.append("s = displayio.Bitmap(%d, %d, %d); load(s, %r); d = displayio.Bitmap(%d, %d, %d); d.fill(%d); "
                            "bitmaptools.dither(d, s, CS.%s, bitmaptools.DitherAlgorithm.%s); dump(d)"
                            % (w, h, 1 << depth, src, w, h, 1 << dest_depth, (1 << dest_depth) - 1 if dest_depth == 1 else 7, cs, alg))
                refs.append(("dither %s %s into %d bits" % (cs, alg, dest_depth),
                             dither_ref(src, w, h, cs, depth, alg, dest_depth)))

    for cs in ["RGB565", "RGB565_SWAPPED", "BGR565", "L8"]:
        for mode in ("Normal", "Screen"):
            for _ in range(3):
                depth = 8 if cs == "L8" else 16
                n = 24
                s1 = [rng.randrange(1 << depth) for _ in range(n)]
                s2 = [rng.randrange(1 << depth) for _ in range(n)]
                d = [rng.randrange(1 << depth) for _ in range(n)]
                f1 = rng.choice([0.0, 0.25, 0.5, 1.0, 0.7, 1.5])
                f2 = rng.choice([None, 0.0, 0.3, 1.0])
                skip1 = rng.choice([None, s1[3]])
                skip2 = rng.choice([None, s2[4]])
                mask = rng.choice([None, [rng.choice([0, 0, 255, rng.randrange(256)]) for _ in range(n)]])
                logical = (lambda v: swap16(v)) if cs.endswith("SWAPPED") else (lambda v: v)
                prog.append("s1 = displayio.Bitmap(6, 4, %d); load(s1, %r); s2 = displayio.Bitmap(6, 4, %d); load(s2, %r)"
                            % (1 << depth, s1, 1 << depth, s2))
                prog.append("d = displayio.Bitmap(6, 4, %d); load(d, %r); m = None" % (1 << depth, d))
                if mask is not None:
                    prog.append("m = displayio.Bitmap(6, 4, 256); load(m, %r)" % (mask,))
                prog.append("bitmaptools.alphablend(d, s1, s2, CS.%s, %r, %r, blendmode=bitmaptools.BlendMode.%s, "
                            "skip_source1_index=%r, skip_source2_index=%r, mask=m); dump(d)"
                            % (cs, f1, f2, mode, None if skip1 is None else logical(skip1),
                               None if skip2 is None else logical(skip2)))
                f2v = 1 - firmware_float(f1) if f2 is None else f2
                refs.append(("alphablend %s %s f %r %r" % (cs, mode, f1, f2),
                             alphablend_ref(s1, s2, d, cs, f1, f2v, mode,
                                            None if skip1 is None else logical(skip1),
                                            None if skip2 is None else logical(skip2), mask)))

    status, out, err = run_program(build, "\n".join(prog) + "\n")
    c = Checks()
    c.check(status == 0, "program failed: %s %s" % (out[-500:], err[-500:]))
    lines = out.split("\n")
    for i, (what, want) in enumerate(refs):
        raw = bytes.fromhex(lines[i]) if i < len(lines) and lines[i] else b""
        got = [int.from_bytes(raw[k:k + 2], "little") for k in range(0, len(raw), 2)]
        if got != [v & 0xFFFF for v in want]:
            bad = [(k, got[k] if k < len(got) else None, want[k]) for k in range(len(want))
                   if k >= len(got) or got[k] != want[k] & 0xFFFF]
            c.check(False, "%s: %d values differ, first %r" % (what, len(bad), bad[:5]))
    c.finish()


if __name__ == "__main__":
    main()
