"""lvfontio.OnDiskFont on the booted board with a font made by lv_font_conv (checked in under
fixtures/lvfont with the converter's own dump of some glyphs): glyphs a Terminal writes are drawn
into the font's cache bitmap with the same ink as the converter's images; a fixed-width ASCII font
gets one slot per glyph (95 of 100); a repeated character shares its slot; a file that is no font
is refused; the display console takes its cells from the font file on the drive; damaged copies of the font (cut short, bytes changed) open with an error or draw what
they can, and never crash the board."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import Board, DriveTestCase, drive_write, mtools, plain, volume_offset  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "lvfont")
# Characters whose cache slots (code point mod 95) are not neighbours (a glyph may reach into the
# next cell) and whose ink lies inside the font's 12 rows (rows below are dropped by design).
CHARS = "AC~!M0"

PROGRAM = r'''
import displayio, gc, lvfontio, terminalio
f = lvfontio.OnDiskFont("/fonts/mono12.lvfontbin")
w, h = f.get_bounding_box()
bm = f.bitmap
print("BOX", w, h, bm.width, bm.height)
grid = displayio.TileGrid(bm, pixel_shader=displayio.Palette(2), width=20, height=2, tile_width=w, tile_height=h)
t = terminalio.Terminal(grid, f)
t.write(%r)
slots = [grid[x, 0] for x in range(%d)]
t.write("AA")
print("SLOTS", slots, grid[len(slots), 0], grid[len(slots) + 1, 0])
for ch, s in zip(%r, slots):
    print("GLYPH", ch, "/".join("".join("#" if bm[s * w + x, y] else "." for x in range(w)) for y in range(h)))
for bad in ("/code.py", "/nothing.bin"):
    try:
        lvfontio.OnDiskFont(bad)
    except Exception as e:
        print("BAD", bad, type(e).__name__, e)
data = open("/fonts/mono12.lvfontbin", "rb").read()
opened = refused = 0
for i in range(60):
    d = bytearray(data)
    if i < 20:
        d = d[:len(d) * i // 20]
    else:
        for k in range(1 + i %% 4):
            p = (i * 7919 + k * 104729) %% len(d)
            d[p] = (d[p] + 1 + i) %% 256
    name = "/fonts/d%%d.bin" %% i
    with open(name, "wb") as out:
        out.write(d)
    gc.collect()
    try:
        g = lvfontio.OnDiskFont(name)
    except ValueError:
        refused += 1
        continue
    opened += 1
    gw, gh = g.get_bounding_box()
    tg = displayio.TileGrid(g.bitmap, pixel_shader=displayio.Palette(2), width=8, height=2, tile_width=gw, tile_height=gh)
    terminalio.Terminal(tg, g).write("Hello, world! ~@")
    del g, tg
print("DAMAGED", opened, refused)
'''


CONSOLE_PROGRAM = r'''
import board, digitalio, time, displayio, fourwire, busdisplay
go = digitalio.DigitalInOut(board.P1_04)
while not go.value:
    time.sleep(0.005)
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=240, height=135)
g = displayio.VELVANE_TERMINAL
print("cells", g[0].tile_width, g[0].tile_height, g[0].width, g[0].height, type(g[0].bitmap).__name__)
'''


class OnDiskFonts(DriveTestCase):
    BUILD = BUILD

    def test_converter_font(self):
        img = self.image + "@@" + str(volume_offset(self.image))
        mtools("mmd", "-i", img, "::fonts", check=False)
        with open(os.path.join(FIXTURES, "mono12.lvfontbin"), "rb") as f:
            drive_write(self.image, "/fonts/mono12.lvfontbin", f.read(), self.dir)
        drive_write(self.image, "/code.py", PROGRAM % (CHARS, len(CHARS), CHARS), self.dir)
        with open(os.path.join(FIXTURES, "mono12_dump.json")) as f:
            dump = json.load(f)
        with Board(BUILD, self.dir).start() as b:
            b.expect("Code done running", timeout=60)
            text = plain(b.out)
        lines = [line.strip() for line in text.replace("\r", "").split("\n")]
        self.assertIn("BOX 7 12 665 12", lines)
        slots_line = [line for line in lines if line.startswith("SLOTS")][0]
        self.assertEqual(slots_line.split("]")[1].split(), ["%d" % eval(slots_line[6:].split("]")[0] + "]")[0]] * 2)
        glyphs = {line.split()[1]: line.split()[2].split("/") for line in lines if line.startswith("GLYPH")}
        self.assertEqual(set(glyphs), set(CHARS))
        for ch in CHARS:
            self.assertEqual(self.ink(glyphs[ch]), self.ink(dump[ch]), ch)
        self.assertIn("BAD /code.py ValueError Invalid file", lines)
        self.assertIn("BAD /nothing.bin ValueError File not found", lines)
        damaged = [line for line in lines if line.startswith("DAMAGED")][0].split()
        self.assertEqual(int(damaged[1]) + int(damaged[2]), 60)
        self.assertGreater(int(damaged[2]), 0)

    def test_console_font_from_the_drive(self):
        # The default font file is used when the settings name a file that does not exist; the
        # console's cells then have the font's size (7 x 12: 34 x 10 cells on 240 x 135).
        img = self.image + "@@" + str(volume_offset(self.image))
        mtools("mmd", "-i", img, "::fonts", check=False)
        with open(os.path.join(FIXTURES, "mono12.lvfontbin"), "rb") as f:
            drive_write(self.image, "/fonts/terminal.lvfontbin", f.read(), self.dir)
        drive_write(self.image, "/settings.toml", 'VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_TERMINAL_FONT = "/nope.bin"\n',
                    self.dir)
        drive_write(self.image, "/code.py", CONSOLE_PROGRAM, self.dir)
        with Board(BUILD, self.dir).start() as b:
            b.control("panel attach 0 spi P1_06 P1_05 240 135 rgb565")
            b.control("gpio drive P1_04 high")
            b.expect("cells 7 12 34 10 Bitmap", timeout=30)
            b.expect("Press any key to enter the REPL", timeout=20)
            b.write("\r")
            b.expect(">>> ")
            self.assertIn(b"42", b.repl_exec("print(6 * 7)"))
            lit = [b.control("panel pixel 0 %d %d" % (x, y)) for y in range(15, 135, 3) for x in range(0, 238, 3)]
            self.assertIn("ffffff", lit)

    @staticmethod
    def ink(rows):
        """The ink pixels of a glyph image, moved to its top-left ink pixel."""
        pts = [(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c == "#"]
        if not pts:
            return set()
        x0, y0 = min(p[0] for p in pts), min(p[1] for p in pts)
        return {(x - x0, y - y0) for x, y in pts}


if __name__ == "__main__":
    unittest.main()
