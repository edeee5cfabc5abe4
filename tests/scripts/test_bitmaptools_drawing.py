#!/usr/bin/env python3
"""bitmaptools drawing and copying on the firmware, pixel for pixel against references drawn
here: rectangles and flood fills by PIL's own ImageDraw, lines, polygons and circles by the
line and midpoint-circle rules drawn into PIL images, rotozoom by the inverse mapping computed
in single precision with NumPy, blit and arrayblit by PIL's crop/paste. A seeded generator
makes the cases; the firmware prints every bitmap as hex and the references are compared here.

Usage: test_bitmaptools_drawing.py BUILD_DIR
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, need_imaging, run_program  # noqa: E402

need_imaging()
import numpy as np  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

W, H = 40, 30

PRELUDE = r'''
import bitmaptools, displayio, array
def dump(b):
    print(bytes(b[i] for i in range(b.width * b.height)).hex())
def fresh(w=%d, h=%d, n=256):
    return displayio.Bitmap(w, h, n)
''' % (W, H)


def line_points(x0, y0, x1, y1, w, h):
    """The points the line rule plots, already clipped to a w x h bitmap."""
    pts = []
    if x0 == x1:
        pts = [(x0, y) for y in range(max(min(y0, y1), 0), min(max(y0, y1), h - 1) + 1)]
    elif y0 == y1:
        pts = [(x, y0) for x in range(max(min(x0, x1), 0), min(max(x0, x1), w - 1) + 1)]
    else:
        steep = abs(y1 - y0) > abs(x1 - x0)
        if steep:
            x0, y0, x1, y1 = y0, x0, y1, x1
        if x0 > x1:
            x0, y0, x1, y1 = x1, y1, x0, y0
        dmaj, dmin = x1 - x0, abs(y1 - y0)
        step = 1 if y0 < y1 else -1
        err, minor = dmaj // 2, y0
        for major in range(x0, x1 + 1):
            pts.append((minor, major) if steep else (major, minor))
            err -= dmin
            if err < 0:
                minor += step
                err += dmaj
    return [(x, y) for x, y in pts if 0 <= x < w and 0 <= y < h]


def circle_points(cx, cy, r):
    pts, i, d = [], 0, 3 - 2 * r
    while r >= i:
        for p in ((cx + i, cy + r), (cx - i, cy + r), (cx + i, cy - r), (cx - i, cy - r),
                  (cx + r, cy + i), (cx - r, cy + i), (cx + r, cy - i), (cx - r, cy - i)):
            pts.append(p)
        if d > 0:
            d += 4 * (i - r) + 10
            r -= 1
        else:
            d += 4 * i + 6
        i += 1
    return pts


def put(img, pts, v):
    for x, y in pts:
        if 0 <= x < img.width and 0 <= y < img.height:
            img.putpixel((x, y), v)


def rotozoom_ref(dest, src, ox, oy, px, py, angle, scale, skip=None, dclip=None, sclip=None):
    """The inverse mapping in single precision, as the firmware computes it."""
    f = np.float32
    dw, dh = dest.shape[1], dest.shape[0]
    sw, sh = src.shape[1], src.shape[0]
    d0x, d0y, d1x, d1y = dclip or (0, 0, dw, dh)
    s0x, s0y, s1x, s1y = sclip or (0, 0, sw, sh)
    angle, scale = f(firmware_float(angle)), f(firmware_float(scale))
    s, c = f(math.sin(angle)), f(math.cos(angle))
    minx, maxx, miny, maxy = d1x, d0x, d1y, d0y
    for cx, cy in ((0, 0), (sw, 0), (sw, sh), (0, sh)):
        u, v = f(cx - px), f(cy - py)
        dx = int(c * u * scale - s * v * scale + f(ox))
        dy = int(s * u * scale + c * v * scale + f(oy))
        minx, maxx, miny, maxy = min(minx, dx), max(maxx, dx), min(miny, dy), max(maxy, dy)
    minx, maxx = max(minx, d0x), min(maxx, d1x - 1)
    miny, maxy = max(miny, d0y), min(maxy, d1y - 1)
    dvcol, ducol = c / scale, s / scale
    durow, dvrow = dvcol, -ducol
    startu = f(px) - (f(ox) * dvcol + f(oy) * ducol)
    startv = f(py) - (f(ox) * dvrow + f(oy) * durow)
    rowu = startu + f(miny) * ducol
    rowv = startv + f(miny) * dvcol
    out = dest.copy()
    for y in range(miny, maxy + 1):
        u = rowu + f(minx) * durow
        v = rowv + f(minx) * dvrow
        for x in range(minx, maxx + 1):
            if s0x <= u < s1x and s0y <= v < s1y:
                val = src[int(v), int(u)]
                if skip is None or val != skip:
                    out[y, x] = val
            u = f(u + durow)
            v = f(v + dvrow)
        rowu = f(rowu + ducol)
        rowv = f(rowv + dvcol)
    return out


def pattern(rng, w, h):
    return [rng.randrange(256) for _ in range(w * h)]


def main():
    build = sys.argv[1]
    rng = random.Random(2026)
    prog = [PRELUDE]
    refs = []  # (description, expected bytes)

    # Rectangles: PIL's rectangle with the exclusive corner made inclusive.
    for _ in range(12):
        x1, x2 = sorted(rng.sample(range(W + 1), 2))
        y1, y2 = sorted(rng.sample(range(H + 1), 2))
        v = rng.randrange(1, 256)
        none = rng.random() < 0.3
        prog.append("b = fresh(); bitmaptools.fill_region(b, %d, %d, %s, %s, %d); dump(b)" %
                    (x1, y1, "None" if none else x2, "None" if none else y2, v))
        img = Image.new("L", (W, H))
        if none:
            x2, y2 = W, H
        if x2 > x1 and y2 > y1:
            ImageDraw.Draw(img).rectangle((x1, y1, x2 - 1, y2 - 1), fill=v)
        refs.append(("fill_region %d %d %d %d" % (x1, y1, x2, y2), img.tobytes()))

    # Lines, with end points inside and far outside the bitmap.
    for _ in range(30):
        pts = [rng.randint(-20, W + 20), rng.randint(-20, H + 20), rng.randint(-20, W + 20), rng.randint(-20, H + 20)]
        if rng.random() < 0.2:
            pts[2] = pts[0]
        elif rng.random() < 0.2:
            pts[3] = pts[1]
        prog.append("b = fresh(); bitmaptools.draw_line(b, %d, %d, %d, %d, 7); dump(b)" % tuple(pts))
        img = Image.new("L", (W, H))
        put(img, line_points(*pts, W, H), 7)
        refs.append(("draw_line %r" % pts, img.tobytes()))

    # Polygons from arrays of several typecodes, open and closed.
    for i in range(10):
        n = rng.randint(1, 6)
        xs = [rng.randint(-5, W + 5) for _ in range(n)]
        ys = [rng.randint(-5, H + 5) for _ in range(n)]
        close = rng.random() < 0.6
        tc = "hil"[i % 3]
        prog.append("b = fresh(); bitmaptools.draw_polygon(b, array.array('%s', %r), array.array('%s', %r), 9, close=%s); dump(b)"
                    % (tc, xs, tc, ys, close))
        img = Image.new("L", (W, H))
        for k in range(n - 1):
            put(img, line_points(xs[k], ys[k], xs[k + 1], ys[k + 1], W, H), 9)
        if close:
            put(img, line_points(xs[-1], ys[-1], xs[0], ys[0], W, H), 9)
        refs.append(("draw_polygon %r %r %s" % (xs, ys, close), img.tobytes()))

    # Circles, clipped at the edges.
    for _ in range(10):
        cx, cy, r = rng.randint(0, W), rng.randint(0, H), rng.randint(0, 25)
        prog.append("b = fresh(); bitmaptools.draw_circle(b, %d, %d, %d, 3); dump(b)" % (cx, cy, r))
        img = Image.new("L", (W, H))
        put(img, circle_points(cx, cy, r), 3)
        refs.append(("draw_circle %d %d %d" % (cx, cy, r), img.tobytes()))

    # Flood fill of regions bounded by random walls: PIL's floodfill (4-connected, exact colour).
    for _ in range(8):
        walls = [(rng.randint(0, W), rng.randint(0, H), rng.randint(0, W), rng.randint(0, H)) for _ in range(6)]
        sx, sy = rng.randrange(W), rng.randrange(H)
        prog.append("b = fresh()")
        img = Image.new("L", (W, H))
        for w_ in walls:
            prog.append("bitmaptools.draw_line(b, %d, %d, %d, %d, 5)" % w_)
            put(img, line_points(*w_, W, H), 5)
        prog.append("bitmaptools.boundary_fill(b, %d, %d, 200); dump(b)" % (sx, sy))
        if img.getpixel((sx, sy)) != 200:
            ImageDraw.floodfill(img, (sx, sy), 200, thresh=0)
        refs.append(("boundary_fill %r from %d %d" % (walls, sx, sy), img.tobytes()))

    # blit with skip indexes against PIL crop/paste and masks.
    for _ in range(8):
        src = pattern(rng, 16, 12)
        sx1, sx2 = sorted(rng.sample(range(17), 2))
        sy1, sy2 = sorted(rng.sample(range(13), 2))
        x, y = rng.randint(0, W), rng.randint(0, H)
        skip_s = rng.choice([None, src[0]])
        prog.append("s = fresh(16, 12); bitmaptools.arrayblit(s, bytes(%r))" % (src,))
        prog.append("b = fresh(); b.fill(11); b[3, 3] = 12")
        prog.append("bitmaptools.blit(b, s, %d, %d, x1=%d, y1=%d, x2=%d, y2=%d, skip_source_index=%r, skip_dest_index=12); dump(b)"
                    % (x, y, sx1, sy1, sx2, sy2, skip_s))
        simg = Image.frombytes("L", (16, 12), bytes(src))
        img = Image.new("L", (W, H), 11)
        img.putpixel((3, 3), 12)
        crop = simg.crop((sx1, sy1, sx2, sy2))
        mask = Image.frombytes("L", crop.size, bytes(0 if skip_s is not None and p == skip_s else 255
                                                     for p in crop.tobytes()))
        keep = img.copy()
        img.paste(crop, (x, y), mask)
        img.putpixel((3, 3), keep.getpixel((3, 3)))
        refs.append(("blit at %d %d of %r" % (x, y, (sx1, sy1, sx2, sy2)), img.tobytes()))

    # rotozoom at many angles and scales, with clips and a skip index.
    for k in range(10):
        angle = rng.uniform(-7, 7) if k else 0.0
        scale = rng.choice([0.5, 1.0, 1.3, 2.0, 0.75])
        src = pattern(rng, 13, 9)
        ox, oy, px, py = rng.randint(0, W), rng.randint(0, H), rng.randint(0, 13), rng.randint(0, 9)
        skip = rng.choice([None, src[5]])
        dclip = (rng.randint(0, 10), rng.randint(0, 8), rng.randint(25, W), rng.randint(20, H))
        sclip = (rng.randint(0, 3), rng.randint(0, 2), rng.randint(9, 13), rng.randint(6, 9))
        # Both 16-bit, both 8-bit, or of different depths (values stay below 256 for the dump).
        n1, n2 = [(65536, 65536), (256, 256), (16, 65536)][k % 3]
        if n1 == 16:
            src = [v & 15 for v in src]
            skip = None if skip is None else skip & 15
        prog.append("s = fresh(13, 9, %d); bitmaptools.arrayblit(s, bytes(%r)); b = fresh(n=%d); b.fill(1)" % (n1, src, n2))
        prog.append("bitmaptools.rotozoom(b, s, ox=%d, oy=%d, px=%d, py=%d, angle=%r, scale=%r, skip_index=%r, "
                    "dest_clip0=%r, dest_clip1=%r, source_clip0=%r, source_clip1=%r); dump(b)"
                    % (ox, oy, px, py, angle, scale, skip, dclip[:2], dclip[2:], sclip[:2], sclip[2:]))
        out = rotozoom_ref(np.full((H, W), 1, np.uint8), np.array(src, np.uint8).reshape(9, 13), ox, oy, px, py,
                           angle, scale, skip, dclip, sclip)
        refs.append(("rotozoom angle %r scale %r" % (angle, scale), out.tobytes()))
    # Defaults: angle 0 and scale 1 copy the source centred (PIL's paste).
    src = pattern(rng, 13, 9)
    prog.append("s = fresh(13, 9); bitmaptools.arrayblit(s, bytes(%r)); b = fresh(); bitmaptools.rotozoom(b, s); dump(b)" % (src,))
    img = Image.new("L", (W, H))
    img.paste(Image.frombytes("L", (13, 9), bytes(src)), (W // 2 - 13 // 2, H // 2 - 9 // 2))
    refs.append(("rotozoom defaults", img.tobytes()))

    # arrayblit of 16-bit elements into a 4-bit bitmap (values masked), with a skip index.
    data = [rng.randrange(65536) for _ in range(10 * 6)]
    prog.append("b = fresh(n=16); b.fill(2); bitmaptools.arrayblit(b, array.array('H', %r), x1=3, y1=4, x2=13, y2=10, "
                "skip_index=%d); dump(b)" % (data, data[7]))
    img = Image.new("L", (W, H), 2)
    for i, v in enumerate(data):
        if v != data[7]:
            img.putpixel((3 + i % 10, 4 + i // 10), v & 15)
    refs.append(("arrayblit 16-bit into 4-bit", img.tobytes()))

    # replace_color on a 1-bit bitmap.
    prog.append("b = fresh(n=2); bitmaptools.draw_circle(b, 20, 15, 9, 1); bitmaptools.replace_color(b, 0, 1); "
                "bitmaptools.replace_color(b, 1, 0); dump(b)")
    refs.append(("replace_color", bytes(W * H)))

    status, out, err = run_program(build, "\n".join(prog) + "\n")
    c = Checks()
    lines = out.split("\n")
    c.check(status == 0, "program failed: %s %s" % (out[-500:], err[-500:]))
    for i, (what, want) in enumerate(refs):
        got = bytes.fromhex(lines[i]) if i < len(lines) and lines[i] else b""
        if got != want:
            diff = [(j % W, j // W, got[j] if j < len(got) else None, want[j]) for j in range(len(want))
                    if j >= len(got) or got[j] != want[j]]
            c.check(False, "%s: %d pixels differ, first %r" % (what, len(diff), diff[:6]))
    c.finish()


if __name__ == "__main__":
    main()
