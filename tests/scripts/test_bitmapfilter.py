#!/usr/bin/env python3
"""bitmapfilter on the firmware against a model of its integer formulas computed here with
NumPy: morph (several kernels, mul and add, thresholds with offset and invert, edge clamping),
mix with each of the four weight classes, solarize, lookup with one and three functions,
false_color through a 256-colour palette, blend through precomputed tables; each with and without
a mask. Pictures, masks and parameters come from a seeded generator; single-precision parameters
are taken as the firmware holds them.

Usage: test_bitmapfilter.py BUILD_DIR
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, need_imaging, run_program  # noqa: E402

need_imaging()
import numpy as np  # noqa: E402

W, H = 11, 7
F = np.float32

PRELUDE = r'''
import bitmapfilter as bf, displayio
def make(data, n=65536):
    b = displayio.Bitmap(%d, %d, n)
    for i, v in enumerate(data):
        b[i] = v
    return b
def dump(b):
    print(b''.join(b[i].to_bytes(2, 'little') for i in range(b.width * b.height)).hex())
''' % (W, H)


def rnd(x):
    """round() with halves away from zero, of a single-precision value."""
    x = float(x)
    return int(np.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def swap(p):
    return ((p & 0xFF) << 8) | (p >> 8)


def channels(p):
    p = swap(p)
    return p >> 11, (p >> 5) & 63, p & 31


def pack(r, g, b):
    return swap((r << 11) | (g << 5) | b)


def lum(r5, g6, b5):
    r8, g8, b8 = (r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)
    return (38 * r8 + 75 * g8 + 15 * b8) >> 7


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def morph_ref(img, weights, mul, add, threshold, offset, invert, mask):
    k = int(len(weights) ** 0.5)
    r = k // 2
    s = sum(weights)
    mulv = F(firmware_float(mul)) if mul is not None else (F(1) / F(s) if s else F(1))
    m = rnd(mulv * F(65536))
    bo = rnd(F(firmware_float(add)) * F(4128768))
    out = list(img)
    for y in range(H):
        for x in range(W):
            i = y * W + x
            if mask and mask[i]:
                continue
            acc = [0, 0, 0]
            for j in range(k):
                for q in range(k):
                    yy, xx = clamp(y + j - r, 0, H - 1), clamp(x + q - r, 0, W - 1)
                    c = channels(img[yy * W + xx])
                    for t in range(3):
                        acc[t] += weights[j * k + q] * c[t]
            rr = clamp((m * acc[0] + bo) >> 16, 0, 31)
            gg = clamp((m * acc[1] + 2 * bo) >> 16, 0, 63)
            bb = clamp((m * acc[2] + bo) >> 16, 0, 31)
            if threshold:
                white = (lum(rr, gg, bb) - offset < lum(*channels(img[i]))) != invert
                out[i] = 0xFFFF if white else 0
            else:
                out[i] = pack(rr, gg, bb)
    return out


FACTORS = [[65536, 32768, 65536, 2031585], [131072, 65536, 131072, 4128705], [65536, 32768, 65536, 2031585]]


def mix_ref(img, kind, values, mask):
    v = [[0.0] * 4 for _ in range(3)]
    if kind in ("ChannelScale", "ChannelScaleOffset"):
        for i in range(3):
            v[i][i] = values[i]
            if kind == "ChannelScaleOffset":
                v[i][3] = values[3 + i]
    else:
        cols = 3 if kind == "ChannelMixer" else 4
        for i in range(3):
            for j in range(cols):
                v[i][j] = values[i * cols + j]
    w = [[rnd(F(firmware_float(v[i][j])) * F(FACTORS[i][j])) for j in range(4)] for i in range(3)]
    out = list(img)
    for i, p in enumerate(img):
        if mask and mask[i]:
            continue
        c = channels(p)
        res = [clamp((w[t][0] * c[0] + w[t][1] * c[1] + w[t][2] * c[2] + w[t][3]) >> 16, 0, (31, 63, 31)[t]) for t in range(3)]
        out[i] = pack(*res)
    return out


def s8(v):
    v &= 0xFF
    return v - 256 if v & 0x80 else v


def solarize_ref(img, threshold, mask):
    t = rnd(F(firmware_float(threshold)) * F(256))
    out = list(img)
    for i, p in enumerate(img):
        r5, g6, b5 = channels(p)
        y = lum(r5, g6, b5)
        if (mask and mask[i]) or y <= t:
            continue
        r8, g8, b8 = (r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)
        y2 = clamp(2 * t - y, 0, 255)
        u = s8((64 * b8 - 21 * r8 - 43 * g8) >> 7)
        v = s8((64 * r8 - 10 * b8 - 54 * g8) >> 7)
        rr = clamp(y2 + ((91881 * v) >> 16), 0, 255)
        gg = clamp(y2 - ((22554 * u + 46802 * v) >> 16), 0, 255)
        bb = clamp(y2 + ((116130 * u) >> 16), 0, 255)
        out[i] = swap(((rr & 0xF8) << 8) | ((gg & 0xFC) << 3) | (bb >> 3))
    return out


FUNCS = {"sq": lambda x: x * x, "inv": lambda x: 1 - x, "half": lambda x: x / 2 + 0.25}


def table(fun, n):
    return [rnd(F(n - 1) * F(FUNCS[fun](F(i) / F(n - 1)))) & 0xFF for i in range(n)]


def lookup_ref(img, funs, mask):
    r, g, b = table(funs[0], 32), table(funs[1], 64), table(funs[2], 32)
    out = list(img)
    for i, p in enumerate(img):
        if mask and mask[i]:
            continue
        c = channels(p)
        out[i] = swap(((r[c[0]] << 11) | (g[c[1]] << 5) | b[c[2]]) & 0xFFFF)
    return out


def false_color_ref(img, pal, mask):
    t = [((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F) for c in pal]
    return [p if mask and mask[i] else swap(t[lum(*channels(p))]) for i, p in enumerate(img)]


def blend_ref(a, b, mask):
    tab = [clamp(rnd(F(63) * (F(i) / F(63)) * (F(j) / F(63))), 0, 63) for i in range(64) for j in range(64)]
    out = []
    for i in range(len(a)):
        if mask and mask[i]:
            out.append(a[i])
            continue
        (ar, ag, ab), (br, bg, bb) = channels(a[i]), channels(b[i])
        w = lambda x: 2 * x + (x & 1)  # noqa: E731
        out.append(pack(tab[64 * w(ar) + w(br)] >> 1, tab[64 * ag + bg], tab[64 * w(ab) + w(bb)] >> 1))
    return out


def main():
    build = sys.argv[1]
    rng = random.Random(161)
    prog = [PRELUDE, "sq = lambda x: x * x\ninv = lambda x: 1 - x\nhalf = lambda x: x / 2 + 0.25"]
    refs = []

    def picture():
        return [rng.randrange(65536) for _ in range(W * H)]

    def maybe_mask():
        return None if rng.random() < 0.5 else [rng.choice([0, 0, 0, 1, 7]) for _ in range(W * H)]

    def call(expr, img, mask, want, what):
        prog.append("b = make(%r); m = %s; dump(%s)" % (img, "None" if mask is None else "make(%r, 256)" % mask, expr))
        refs.append((what, want))

    for weights in ([0, 0, 0, 0, 1, 0, 0, 0, 0], [1] * 9, [1, 2, 1, 2, 4, 2, 1, 2, 1], [-1, -1, -1, -1, 8, -1, -1, -1, -1],
                    [rng.randint(-3, 5) for _ in range(25)], [3]):
        for _ in range(2):
            img, mask = picture(), maybe_mask()
            mul = rng.choice([None, 0.5, 0.125, 1.7])
            add = rng.choice([0, 0.25, -0.1, 1.0])
            threshold, offset, invert = rng.random() < 0.3, rng.randint(-10, 10), rng.random() < 0.5
            call("bf.morph(b, %r, mul=%r, add=%r, threshold=%s, offset=%d, invert=%s, mask=m)"
                 % (weights, mul, add, threshold, offset, invert), img, mask,
                 morph_ref(img, weights, mul, add, threshold, offset, invert, mask), "morph %r" % weights)
    for kind, n in (("ChannelScale", 3), ("ChannelScaleOffset", 6), ("ChannelMixer", 9), ("ChannelMixerOffset", 12)):
        for _ in range(2):
            img, mask = picture(), maybe_mask()
            values = [rng.choice([0, 1, 0.5, -0.3, 0.7, 1.25, 0.1]) for _ in range(n)]
            call("bf.mix(b, bf.%s(*%r), mask=m)" % (kind, values), img, mask, mix_ref(img, kind, values, mask),
                 "mix %s %r" % (kind, values))
    for threshold in (0.5, 0.3, 1.0, 0.0, 0.77):
        img, mask = picture(), maybe_mask()
        call("bf.solarize(b, %r, mask=m)" % threshold, img, mask, solarize_ref(img, threshold, mask), "solarize %r" % threshold)
    for funs in (("sq", "sq", "sq"), ("inv", "half", "sq"), ("half", "inv", "half")):
        img, mask = picture(), maybe_mask()
        arg = funs[0] if len(set(funs)) == 1 else "(%s, %s, %s)" % funs
        call("bf.lookup(b, %s, mask=m)" % arg, img, mask, lookup_ref(img, funs, mask), "lookup %r" % (funs,))
    pal = [rng.randrange(1 << 24) for _ in range(256)]
    prog.append("p = displayio.Palette(256)\nfor i, c in enumerate(%r):\n    p[i] = c" % pal)
    for _ in range(2):
        img, mask = picture(), maybe_mask()
        call("bf.false_color(b, p, mask=m)", img, mask, false_color_ref(img, pal, mask), "false_color")
    prog.append("t = bf.blend_precompute(lambda a, b: a * b)")
    for k in range(3):
        a, img, mask = picture(), picture(), maybe_mask()
        lookup = "t" if k else "lambda a, b: a * b"
        prog.append("a = make(%r)" % a)
        call("bf.blend(displayio.Bitmap(%d, %d, 65536), a, b, %s, mask=m)" % (W, H, lookup), img, mask,
             blend_ref(a, img, mask), "blend %s" % lookup)

    status, out, err = run_program(build, "\n".join(prog) + "\n")
    c = Checks()
    c.check(status == 0, "program failed: %s %s" % (out[-300:], err[-800:]))
    lines = out.split("\n")
    for i, (what, want) in enumerate(refs):
        raw = bytes.fromhex(lines[i]) if i < len(lines) and lines[i] else b""
        got = [int.from_bytes(raw[k:k + 2], "little") for k in range(0, len(raw), 2)]
        bad = [k for k in range(len(want)) if k >= len(got) or got[k] != want[k]]
        c.check(not bad, "%s: %d pixels differ, first %r" % (what, len(bad), [(k, got[k] if k < len(got) else None, want[k])
                                                                             for k in bad[:4]]))
    c.finish()


if __name__ == "__main__":
    main()
