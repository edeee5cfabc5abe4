"""OnDiskBitmap on the booted board: BMP files made by ImageMagick (checked in under fixtures/bmp:
core-header and Windows 3 headers of 1, 4, 8 and 24 bits, v5 headers of 16 bits in 5-6-5 and
5-5-5 and of 32 bits) are shown through TileGrids on a 160x120 RGB565 panel and must equal PIL's
decoding of the same files pixel for pixel (5-bit channels with their low bits clear); the run-length compressed file is refused with the
error for compressed files."""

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
from velvane_board import Board, DriveTestCase, drive_write, mtools, volume_offset  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "bmp")
ACCEPTED = ["bmp2_24bit.bmp", "bmp2_8bit.bmp", "bmp3_1bit.bmp", "bmp3_24bit.bmp", "bmp3_4bit.bmp", "bmp3_8bit.bmp",
            "bmp4_16bit_555.bmp", "bmp4_16bit_565.bmp", "bmp4_32bit.bmp"]
FIVE_BIT = {"bmp4_16bit_555.bmp"}
REFUSED = {"bmp3_rle8.bmp": "ValueError RLE-compressed BMP not supported"}


def place(i):
    return (i % 5) * 30 + 4, (i // 5) * 30 + 4


PROGRAM = r'''
import board, digitalio, time
go = digitalio.DigitalInOut(board.P1_04)
while not go.value:
    time.sleep(0.005)
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=160, height=120, auto_refresh=False)
root = displayio.Group(scale=2)
for i, name in enumerate(%r):
    b = displayio.OnDiskBitmap("/bmp/" + name)
    x, y = (i %% 5) * 15 + 2, (i // 5) * 15 + 2
    root.append(displayio.TileGrid(b, pixel_shader=b.pixel_shader, x=x, y=y))
    print(name, b.width, b.height, type(b.pixel_shader).__name__)
for name in %r:
    try:
        displayio.OnDiskBitmap(open("/bmp/" + name, "rb"))
        print(name, "accepted")
    except Exception as e:
        print(name, type(e).__name__, e)
display.root_group = root
display.refresh()
print("FRAME1")
import time
while True:
    time.sleep(0.05)
'''


def reference():
    img = Image.new("RGB", (160, 120))
    for i, name in enumerate(ACCEPTED):
        pic = Image.open(os.path.join(FIXTURES, name)).convert("RGBA")
        x0, y0 = place(i)
        for y in range(pic.height):
            for x in range(pic.width):
                r, g, b, a = pic.getpixel((x, y))
                if name in FIVE_BIT:
                    # 5-bit channels read as 8-bit values with the low bits clear (0x7FFF is
                    # 0xF8F8F8), where PIL repeats the high bits.
                    r, g, b = r & 0xF8, g & 0xF8, b & 0xF8
                shown = ref.rgb565_shown((r << 16) | (g << 8) | b)
                for dy in range(2):
                    for dx in range(2):
                        img.putpixel((x0 + 2 * x + dx, y0 + 2 * y + dy), shown)
    return img


class OnDiskBitmaps(DriveTestCase):
    BUILD = BUILD

    def test_imagemagick_files_match_pil(self):
        mtools("mmd", "-i", self.image + "@@" + str(volume_offset(self.image)), "::bmp", check=False)
        for name in ACCEPTED + list(REFUSED):
            with open(os.path.join(FIXTURES, name), "rb") as f:
                drive_write(self.image, "/bmp/" + name, f.read(), self.dir)
        drive_write(self.image, "/code.py", PROGRAM % (ACCEPTED, list(REFUSED)), self.dir)
        with Board(BUILD, self.dir).start() as b:
            b.control("panel attach 0 spi P1_06 P1_05 160 120 rgb565")
            b.control("gpio drive P1_04 high")
            out = b.expect("FRAME1", timeout=30)
            text = out.decode() if isinstance(out, bytes) else str(out)
            for name, message in REFUSED.items():
                self.assertIn("%s %s" % (name, message), text)
            for name in ACCEPTED:
                pic = Image.open(os.path.join(FIXTURES, name))
                kind = "Palette" if pic.mode in ("1", "P") else "ColorConverter"
                self.assertIn("%s %d %d %s" % (name, pic.width, pic.height, kind), text)
            path = os.path.join(self.dir, "bmp.png")
            b.control("panel save 0 %s" % path)
            n, first = ref.differences(path, reference())
            self.assertEqual(n, 0, "pixels differ: %r" % (first,))


if __name__ == "__main__":
    unittest.main()
