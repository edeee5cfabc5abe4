"""Memory LCDs on the booted board: sharpdisplay.SharpMemoryFramebuffer under a
framebufferio.FramebufferDisplay drives the simulated memory LCD (listening while its select line
is high) on the SPI bus. The panel's picture matches the reference scene; the first frame sends
every row, a later one only the rows that changed, each with the VCOM bit of the mode byte
flipped, bit-reversed row addresses for the Sharp panel and plain ones for the JDI panel, and no
frame breaks the format."""

import os
import sys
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

PROGRAM = r'''
import board, displayio, framebufferio, sharpdisplay, vectorio, digitalio, time
go = digitalio.DigitalInOut(board.P1_04)
def wait(level):
    while go.value != level:
        time.sleep(0.005)
wait(1)
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.P1_06, 96, 40, jdi_display=%r)
display = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
print(display.width, display.height, len(memoryview(fb)))
pal = displayio.Palette(5)
for i, c in enumerate((0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF)):
    pal[i] = c
root = displayio.Group()
root.append(vectorio.Rectangle(pixel_shader=pal, width=96, height=40, color_index=0))
for i, (x, y, w, h, c) in enumerate(%r):
    root.append(vectorio.Rectangle(pixel_shader=pal, width=w, height=h, x=x, y=y, color_index=c))
mover = vectorio.Rectangle(pixel_shader=pal, width=4, height=3, x=50, y=30, color_index=1)
root.append(mover)
display.root_group = root
display.refresh()
print("FRAME1")
wait(0)
mover.y = 31
display.refresh()
print("FRAME2")
wait(1)
'''

RECTS = [(3, 2, 20, 10, 1), (30, 5, 7, 30, 2), (40, 1, 13, 6, 3), (60, 12, 30, 9, 4), (81, 30, 11, 9, 1)]
COLOURS = (0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF)


def reference(jdi, mover_y):
    img = Image.new("RGB", (96, 40))
    px = img.load()

    def shown(c):
        if not jdi:
            return ref.mono_shown(c)
        return tuple(0xFF if (c >> s) & 0x80 else 0 for s in (16, 8, 0))

    for x, y, w, h, c in RECTS + [(50, mover_y, 4, 3, 1)]:
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                px[xx, yy] = shown(COLOURS[c])
    return img


class MemoryLcd(DriveTestCase):
    BUILD = BUILD

    def frames(self, b):
        out = []
        for entry in b.control("memlcd trace clear").split():
            ms, kind, *rest = entry.split(":")
            self.assertEqual(kind, "f", entry)
            out.append((int(rest[0], 16), int(rest[1])))
        return out

    def shows(self, b, jdi, mover_y):
        path = os.path.join(self.dir, "memlcd.png")
        b.control("memlcd save %s" % path)
        n, first = ref.differences(path, reference(jdi, mover_y))
        self.assertEqual(n, 0, "pixels differ: %r" % (first,))

    def test_sharp_and_jdi_frames(self):
        for jdi in (False, True):
            with self.subTest(jdi=jdi):
                drive_write(self.image, "/code.py", PROGRAM % (jdi, RECTS), self.dir)
                with Board(BUILD, self.dir).start() as b:
                    b.control("memlcd attach P1_06 96 40 %s" % ("jdi" if jdi else "sharp"))
                    b.control("gpio drive P1_04 high")
                    stride = (48 if jdi else 12) + 2
                    b.expect("96 40 %d" % (40 * stride + 2), timeout=30)
                    b.expect("FRAME1", timeout=30)
                    self.shows(b, jdi, 30)
                    mode = 0x90 if jdi else 0x80
                    self.assertEqual(self.frames(b), [(mode | 0x40, 40)])
                    b.control("gpio drive P1_04 low")
                    b.expect("FRAME2", timeout=30)
                    self.shows(b, jdi, 31)
                    # Rows 30 to 33: the mover's old and new rows.
                    self.assertEqual(self.frames(b), [(mode, 4)])
                    self.assertEqual(b.control("memlcd stats"), "frames=2 vcom_toggles=1 bad=0")


if __name__ == "__main__":
    unittest.main()
