"""vectorio shapes and TilePaletteMapper colours on the booted board's 160x120 RGB565 panel,
pixel for pixel against a reference drawn with PIL from the shapes' geometry: a Circle covers
the points with r >= |x| + |y| or x^2 + y^2 <= r^2, a Rectangle its width x height cells, a
Polygon the points of nonzero winding number (its area stops one short of the largest x and y);
later layers cover earlier ones; in a scaled group positions scale and shapes keep their size.
Moving a shape by a pixel rewrites one merged window; moving it far rewrites two."""

import os
import sys
import time
import unittest

try:
    import PIL  # noqa: F401
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display_reference as ref  # noqa: E402
from velvane_board import Board, DriveTestCase, drive_write  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

COLOURS = [0x102030, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF]
TRI = [(5, 5), (60, 20), (20, 70)]
STAR = [(0, 0), (30, 10), (0, 20), (10, -10), (20, 30)]

PROGRAM = r'''
import board, displayio, fourwire, busdisplay, vectorio, tilepalettemapper, digitalio, time
go = digitalio.DigitalInOut(board.P1_04)
def wait(level):
    while go.value != level:
        time.sleep(0.005)
wait(1)
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=160, height=120, auto_refresh=False)
pal = displayio.Palette(8)
for i, c in enumerate(%r):
    pal[i] = c
root = displayio.Group()
root.append(vectorio.Rectangle(pixel_shader=pal, width=160, height=120, color_index=0))
root.append(vectorio.Polygon(pixel_shader=pal, points=%r, color_index=2))
circle = vectorio.Circle(pixel_shader=pal, radius=12, x=100, y=40, color_index=1)
root.append(circle)
scaled = displayio.Group(scale=2, x=10, y=80)
scaled.append(vectorio.Polygon(pixel_shader=pal, points=%r, x=3, y=2, color_index=5))
scaled.append(vectorio.Circle(pixel_shader=pal, radius=1, x=30, y=5, color_index=7))
root.append(scaled)
# Four 4x4 tiles of a 2-value bitmap, each mapped onto its own pair of palette entries.
bm = displayio.Bitmap(4, 4, 2)
for i in range(16):
    bm[i] = (i + i // 4) %% 2
mapper = tilepalettemapper.TilePaletteMapper(pal, 2)
grid = displayio.TileGrid(bm, pixel_shader=mapper, width=4, height=1, x=120, y=100)
root.append(grid)
mapper[1] = [3, 4]
mapper[2, 0] = [6]
mapper[3] = [7, 0]
display.root_group = root
display.refresh()
print("FRAME1")
wait(0)
circle.x = 101
display.refresh()
print("FRAME2")
wait(1)
circle.location = (30, 100)
display.refresh()
print("FRAME3")
wait(0)
'''


def circle_in(r, x, y):
    return r >= abs(x) + abs(y) or (abs(x) <= r and abs(y) <= r and x * x + y * y <= r * r)


def polygon_in(points, x, y):
    w = 0
    for i in range(len(points)):
        (x1, y1), (x2, y2) = points[i], points[(i + 1) % len(points)]
        side = (x2 - x1) * (y - y1) - (x - x1) * (y2 - y1)
        if y1 <= y:
            if y2 > y and side > 0:
                w += 1
        elif y2 <= y and side < 0:
            w -= 1
    return w != 0


def reference(circle_at):
    img = Image.new("RGB", (160, 120))
    px = img.load()
    shown = [ref.rgb565_shown(c) for c in COLOURS]
    xs, ys = [p[0] for p in TRI], [p[1] for p in TRI]
    sx, sy = [p[0] for p in STAR], [p[1] for p in STAR]
    for y in range(120):
        for x in range(160):
            c = 0
            if min(xs) <= x < max(xs) and min(ys) <= y < max(ys) and polygon_in(TRI, x, y):
                c = 2
            if circle_in(12, x - circle_at[0], y - circle_at[1]):
                c = 1
            # The scaled group: origin (10, 80), step 2 for positions only.
            lx, ly = x - 10 - 2 * 3, y - 80 - 2 * 2
            if min(sx) <= lx < max(sx) and min(sy) <= ly < max(sy) and polygon_in(STAR, lx, ly):
                c = 5
            if circle_in(1, x - 10 - 60, y - 80 - 10):
                c = 7
            if 120 <= x < 136 and 100 <= y < 104:
                tile, v = (x - 120) // 4, ((x - 120) % 4 + (y - 100)) % 2
                c = ([0, 1], [3, 4], [6, 1], [7, 0])[tile][v]
            px[x, y] = shown[c]
    return img


class Shapes(DriveTestCase):
    BUILD = BUILD

    def shows(self, b, circle_at):
        path = os.path.join(self.dir, "shapes.png")
        b.control("panel save 0 %s" % path)
        n, first = ref.differences(path, reference(circle_at))
        self.assertEqual(n, 0, "pixels differ: %r" % (first,))

    def windows(self, b):
        out = []
        for entry in b.control("panel trace 0 clear").split():
            ms, kind, win, n = entry.split(":")
            out.append(tuple(int(v) for v in win.split(",")))
        return out

    def step(self, b, level, marker):
        b.control("gpio drive P1_04 %s" % ("high" if level else "low"))
        b.expect(marker, timeout=30)

    def test_shapes_and_tile_mappings_match_the_reference(self):
        drive_write(self.image, "/code.py", PROGRAM % (COLOURS, TRI, STAR), self.dir)
        with Board(BUILD, self.dir).start() as b:
            b.control("panel attach 0 spi P1_06 P1_05 160 120 rgb565")
            b.control("gpio drive P1_04 high")
            b.expect("FRAME1", timeout=30)
            self.shows(b, (100, 40))
            self.windows(b)
            self.step(b, 0, "FRAME2")
            self.shows(b, (101, 40))
            # One window: the union of the circle's old and new areas (bands may split it by rows).
            rows = self.windows(b)
            self.assertEqual({(w[0], w[2]) for w in rows}, {(87, 114)})
            self.assertEqual((min(w[1] for w in rows), max(w[3] for w in rows)), (27, 53))
            self.step(b, 1, "FRAME3")
            self.shows(b, (30, 100))
            spans = {(w[0], w[2]) for w in self.windows(b)}
            self.assertEqual(spans, {(88, 114), (17, 43)})


if __name__ == "__main__":
    unittest.main()
