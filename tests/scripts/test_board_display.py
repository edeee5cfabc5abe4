"""Displays on the booted board: a 240x240 RGB565 panel on SPI (D/C and chip select lines) and a
128x64 mono panel on I2C, driven by displayio programs. What the panels show (saved as PNG by the
simulated panels) is compared pixel for pixel with reference images drawn by PIL from the same
scene description; the panels' transfer traces show what a partial refresh rewrites; the display
keeps its last frame after the program ends."""

import os
import sys
import tempfile
import unittest

try:
    import PIL  # noqa: F401
except ImportError:
    # The reference images need PIL: Debian's python3 has it (python3-pil).
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display_reference as ref  # noqa: E402
from velvane_board import Board, drive_write, new_drive  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

# The program side: builds a scene description with displayio and steps through phases when the
# test flips the GO line.
BUILDER = r'''
import board, digitalio, displayio, time
go = digitalio.DigitalInOut(board.P1_04)
def wait(level):
    while go.value != level:
        time.sleep(0.005)
def build(node, names):
    if "group" in node:
        spec = node["group"]
        g = displayio.Group(scale=spec.get("scale", 1), x=spec.get("x", 0), y=spec.get("y", 0))
        for child in node["children"]:
            g.append(build(child, names))
        g.hidden = spec.get("hidden", False)
        if "name" in spec:
            names[spec["name"]] = g
        return g
    spec = node["tilegrid"]
    bm = spec["bitmap"]
    b = displayio.Bitmap(bm["w"], bm["h"], max(2, len(spec["palette"])))
    for i, v in enumerate(bm["pixels"]):
        b[i] = v
    p = displayio.Palette(len(spec["palette"]))
    for i, c in enumerate(spec["palette"]):
        p[i] = c
    for i in spec.get("transparent", ()):
        p.make_transparent(i)
    t = displayio.TileGrid(b, pixel_shader=p, width=spec.get("width", 1), height=spec.get("height", 1),
                           tile_width=spec.get("tile_width", 0), tile_height=spec.get("tile_height", 0),
                           x=spec.get("x", 0), y=spec.get("y", 0))
    for i, n in enumerate(spec.get("tiles", ())):
        t[i] = n
    t.flip_x = spec.get("flip_x", False)
    t.flip_y = spec.get("flip_y", False)
    t.transpose_xy = spec.get("transpose_xy", False)
    if "name" in spec:
        names[spec["name"]] = t
    return t
def scene_group(scene):
    names = {}
    return build({"group": {}, "children": scene["layers"]}, names), names
'''

TFT_SETUP = r'''
import fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06, reset=board.P1_07)
INIT = bytes((0x01, 0x80, 0x05, 0x11, 0x80, 0x0A, 0x3A, 0x01, 0x55, 0x36, 0x01, 0x00, 0x21, 0x00, 0x13, 0x00, 0x29, 0x80, 0x05))
display = busdisplay.BusDisplay(bus, INIT, width=240, height=240, auto_refresh=False)
'''

OLED_SETUP = r'''
import i2cdisplaybus, busdisplay
displayio.release_displays()
bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)
INIT = bytes((0xAE, 0x00, 0x20, 0x01, 0x00, 0xA8, 0x01, 0x3F, 0xD3, 0x01, 0x00, 0x40, 0x00, 0xA1, 0x00, 0xC8, 0x00,
              0xDA, 0x01, 0x12, 0x81, 0x01, 0xCF, 0x8D, 0x01, 0x14, 0xAF, 0x00))
display = busdisplay.BusDisplay(bus, INIT, width=128, height=64, color_depth=1, grayscale=True,
                                pixels_in_byte_share_row=False, data_as_commands=True, set_column_command=0x21,
                                set_row_command=0x22, single_byte_bounds=True, auto_refresh=False)
'''


def pattern(w, h, f):
    # Bytes: one constant in the program's source, however large the bitmap.
    return bytes(f(i % w, i // w) for i in range(w * h))


def tft_scene(sprite_x):
    sprite = pattern(32, 32, lambda x, y: 0 if (x - 16) ** 2 + (y - 16) ** 2 > 225 else (1 + (x // 8 + y // 8) % 2))
    return {"size": (240, 240), "layers": [
        # An opaque background: a 24x24 checker scaled by 10.
        {"group": {"scale": 10}, "children": [
            {"tilegrid": {"bitmap": {"w": 24, "h": 24, "pixels": pattern(24, 24, lambda x, y: (x // 3 + y // 3) % 2)},
                          "palette": [0x203040, 0x405060]}}]},
        # Tiles of a 16x8 four-colour bitmap in a 3x2 grid, mirrored and transposed; 0 is clear.
        {"tilegrid": {"bitmap": {"w": 16, "h": 8, "pixels": pattern(16, 8, lambda x, y: (x + 2 * y) % 4)},
                      "palette": [0, 0xFF0000, 0x00FF00, 0x0000FF], "transparent": [0],
                      "tile_width": 8, "tile_height": 4, "width": 3, "height": 2, "tiles": [0, 1, 2, 3, 1, 2],
                      "x": 20, "y": 30, "flip_x": True, "transpose_xy": True}},
        {"tilegrid": {"bitmap": {"w": 10, "h": 6, "pixels": pattern(10, 6, lambda x, y: (x * y) % 3)},
                      "palette": [0xFFFFFF, 0x800080, 0x00FFFF], "x": 200, "y": 200, "flip_y": True}},
        # Nested scaled groups: origin 120 + 2 * 5 + 6 * 1 = 136 along x.
        {"group": {"scale": 2, "x": 120, "y": 20}, "children": [
            {"group": {"scale": 3, "x": 5, "y": 4}, "children": [
                {"tilegrid": {"bitmap": {"w": 4, "h": 4, "pixels": pattern(4, 4, lambda x, y: (x + y) % 3)},
                              "palette": [0xFFFF00, 0xFF00FF, 0x808080], "x": 1, "y": 2}}]}]},
        # A hidden group covers everything and must not show.
        {"group": {"hidden": True}, "children": [
            {"tilegrid": {"bitmap": {"w": 240, "h": 2, "pixels": bytes(480)}, "palette": [0xFF0000]}}]},
        {"tilegrid": {"name": "sprite", "bitmap": {"w": 32, "h": 32, "pixels": sprite},
                      "palette": [0, 0xFFA000, 0x10E010], "transparent": [0], "x": sprite_x, "y": 150}},
    ]}


def oled_scene(shift):
    return {"size": (128, 64), "layers": [
        {"tilegrid": {"bitmap": {"w": 16, "h": 8, "pixels": pattern(16, 8, lambda x, y: int(x == y or x == 15 - y))},
                      "palette": [0x000000, 0xFFFFFF], "tile_width": 8, "tile_height": 8, "width": 8, "height": 4,
                      "tiles": [(i * 7) % 2 for i in range(32)], "x": 0, "y": 0}},
        {"group": {"scale": 2, "x": 70 + shift, "y": 10}, "children": [
            {"tilegrid": {"bitmap": {"w": 12, "h": 10, "pixels": pattern(12, 10, lambda x, y: int((x + y) % 3 == 0))},
                          "palette": [0x101010, 0xE0E0E0], "flip_y": True, "transpose_xy": True}}]},
        {"tilegrid": {"bitmap": {"w": 20, "h": 6, "pixels": pattern(20, 6, lambda x, y: int(y in (0, 5) or x in (0, 19)))},
                      "palette": [0x000000, 0xC0C0C0], "transparent": [0], "x": 4, "y": 50}},
    ]}


class Displays(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.image = new_drive(BUILD, cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def boot_with(self, program, panels):
        drive_write(self.image, "/code.py", program, self.dir)
        b = Board(BUILD, self.dir).start()
        for p in panels:
            b.control("panel attach " + p)
        b.control("gpio drive P1_04 low")
        return b

    def step(self, b, level, marker, timeout=30):
        b.control("gpio drive P1_04 %s" % ("high" if level else "low"))
        return b.expect(marker, timeout=timeout)

    def assert_shows(self, b, panel, scene, kind):
        path = os.path.join(self.dir, "panel%d.png" % panel)
        b.control("panel save %d %s" % (panel, path))
        n, first = ref.differences(path, ref.render(scene, kind))
        self.assertEqual(n, 0, "pixels differ: %r" % (first,))

    def windows(self, b, panel):
        """[(x1, y1, x2, y2, pixels)] of the RAM writes since the trace was last cleared."""
        out = []
        for entry in b.control("panel trace %d clear" % panel).split():
            if entry == "cut":
                self.fail("panel trace was cut")
            ms, kind, win, n = entry.split(":")
            out.append(tuple(int(v) for v in win.split(",")) + (int(n),))
        return out

    def test_spi_panel_scene_partial_refresh_and_last_frame_kept(self):
        program = BUILDER + "SCENE1 = %r\n" % tft_scene(100) + "wait(1)\n" + TFT_SETUP + r'''
root, names = scene_group(SCENE1)
display.root_group = root
display.refresh()
print("FRAME1")
wait(0)
names["sprite"].x = 110
display.refresh()
print("FRAME2")
wait(1)
print("DONE")
'''
        with self.boot_with(program, ["0 spi P1_06 P1_05 240 240 rgb565"]) as b:
            self.step(b, 1, "FRAME1")
            self.assert_shows(b, 0, tft_scene(100), "rgb565")
            full = self.windows(b, 0)
            self.assertEqual(sum(w[4] for w in full), 240 * 240)
            self.assertEqual(len(full), 240)  # one band per row of the 16-bit panel
            self.step(b, 0, "FRAME2")
            self.assert_shows(b, 0, tft_scene(110), "rgb565")
            # Only the union of the sprite's old and new rectangles is written again.
            partial = self.windows(b, 0)
            self.assertTrue(partial)
            for x1, y1, x2, y2, n in partial:
                self.assertTrue(100 <= x1 and x2 <= 142 and 150 <= y1 and y2 <= 182, (x1, y1, x2, y2))
                self.assertEqual(n, (x2 - x1) * (y2 - y1))
            self.assertEqual(sum(w[4] for w in partial), 42 * 32)
            self.step(b, 1, "DONE")
            # After the run: the supervisor lets go of the program's groups, the panel keeps its
            # frame, nothing more is sent, and the next run starts with the display still there.
            b.expect("Press any key to enter the REPL", timeout=20)
            b.write("\x04")
            b.expect("soft reboot", timeout=20)
            self.assert_shows(b, 0, tft_scene(110), "rgb565")
            self.assertEqual(self.windows(b, 0), [])

    def test_i2c_mono_panel_scene(self):
        program = BUILDER + "SCENE = %r\nSCENE2 = %r\n" % (oled_scene(0), oled_scene(8)) + "wait(1)\n" + OLED_SETUP + r'''
root, names = scene_group(SCENE)
display.root_group = root
display.refresh()
print("FRAME1")
wait(0)
display.root_group = scene_group(SCENE2)[0]
display.refresh()
print("FRAME2")
'''
        with self.boot_with(program, ["1 i2c 0x3c 128 64 mono"]) as b:
            self.step(b, 1, "FRAME1")
            self.assert_shows(b, 1, oled_scene(0), "mono")
            # Two bands of 32 rows (four pages each) for the whole 128x64 area.
            self.assertEqual([w[:4] for w in self.windows(b, 1)], [(0, 0, 128, 32), (0, 32, 128, 64)])
            self.step(b, 0, "FRAME2")
            self.assert_shows(b, 1, oled_scene(8), "mono")


if __name__ == "__main__":
    unittest.main()
