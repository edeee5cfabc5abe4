"""Displays on the booted board: a 240x240 RGB565 panel on SPI (D/C and chip select lines) and a
128x64 mono panel on I2C, driven by displayio programs. What the panels show (saved as PNG by the
simulated panels) is compared pixel for pixel with reference images drawn by PIL from the same
scene description; the panels' transfer traces show what a partial refresh rewrites; the display
keeps its last frame after the program ends."""

import os
import sys
import tempfile
import time
import unittest

try:
    import PIL  # noqa: F401
except ImportError:
    # The reference images need PIL: Debian's python3 has it (python3-pil).
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display_reference as ref  # noqa: E402
from velvane_board import Board, DriveTestCase, drive_write  # noqa: E402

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
        desc = node["group"]
        g = displayio.Group(scale=desc.get("scale", 1), x=desc.get("x", 0), y=desc.get("y", 0))
        for child in node["children"]:
            g.append(build(child, names))
        g.hidden = desc.get("hidden", False)
        if "name" in desc:
            names[desc["name"]] = g
        return g
    desc = node["tilegrid"]
    bm = desc["bitmap"]
    if "converter" in desc:
        b = displayio.Bitmap(bm["w"], bm["h"], 65536)
        p = displayio.ColorConverter(input_colorspace=getattr(displayio.Colorspace, desc["converter"]))
        for c in desc.get("transparent", ()):
            p.make_transparent(c)
    else:
        b = displayio.Bitmap(bm["w"], bm["h"], max(2, len(desc["palette"])))
        p = displayio.Palette(len(desc["palette"]))
        for i, c in enumerate(desc["palette"]):
            p[i] = c
        for i in desc.get("transparent", ()):
            p.make_transparent(i)
    for i, v in enumerate(bm["pixels"]):
        b[i] = v
    t = displayio.TileGrid(b, pixel_shader=p, width=desc.get("width", 1), height=desc.get("height", 1),
                           tile_width=desc.get("tile_width", 0), tile_height=desc.get("tile_height", 0),
                           x=desc.get("x", 0), y=desc.get("y", 0))
    for i, n in enumerate(desc.get("tiles", ())):
        t[i] = n
    t.flip_x = desc.get("flip_x", False)
    t.flip_y = desc.get("flip_y", False)
    t.transpose_xy = desc.get("transpose_xy", False)
    if "name" in desc:
        names[desc["name"]] = t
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


def set_pixel(node, x, y, v):
    bm = node["tilegrid"]["bitmap"]
    px = bytearray(bm["pixels"])
    px[y * bm["w"] + x] = v
    bm["pixels"] = bytes(px)


def set_tile(node, i, n):
    tg = node["tilegrid"]
    tiles = list(tg.get("tiles", [0] * (tg["width"] * tg["height"])))
    tiles[i] = n
    tg["tiles"] = tiles


def set_colour(node, i, c):
    node["tilegrid"]["palette"][i] = c


class Displays(DriveTestCase):
    BUILD = BUILD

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

    def assert_shows(self, b, panel, scene, kind, turn=None):
        path = os.path.join(self.dir, "panel%d.png" % panel)
        b.control("panel save %d %s" % (panel, path))
        want = ref.render(scene, kind)
        if turn is not None:
            want = want.transpose(turn)
        n, first = ref.differences(path, want)
        self.assertEqual(n, 0, "pixels differ: %r" % (first,))

    def assert_console_back(self, b, panel, scene, kind):
        """After a run the display shows the console again instead of the program's scene."""
        path = os.path.join(self.dir, "panel%d.png" % panel)
        b.control("panel save %d %s" % (panel, path))
        n, first = ref.differences(path, ref.render(scene, kind))
        self.assertGreater(n, 0)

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
            frames = os.path.join(self.dir, "frames.png")
            b.control("panel png 0 %s" % frames)
            self.step(b, 1, "FRAME1")
            self.assert_shows(b, 0, tft_scene(100), "rgb565")
            # The completed frame was saved by the panel itself.
            self.assertEqual(ref.differences(frames, ref.render(tft_scene(100)))[0], 0)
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
            # After the run: the supervisor lets go of the program's groups and the display shows
            # the console again; the next run starts with the display still there.
            b.expect("Press any key to enter the REPL", timeout=20)
            time.sleep(0.3)
            self.assert_console_back(b, 0, tft_scene(110), "rgb565")
            b.write("\x04")
            b.expect("soft reboot", timeout=20)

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

    def run_scene(self, setup, panel, kind, scene, panel_index, turn=None):
        """Boots with a program that sets the display up, shows the scene once and ends."""
        program = BUILDER + "SCENE = %r\n" % scene + "wait(1)\n" + setup + r'''
display.root_group = scene_group(SCENE)[0]
display.refresh()
print("FRAME1")
'''
        b = self.boot_with(program, [panel])
        self.step(b, 1, "FRAME1")
        self.assert_shows(b, panel_index, scene, kind, turn)
        return b

    def test_dirty_tracking_rewrites_only_what_changed(self):
        scene = {"size": (96, 40), "layers": [
            {"tilegrid": {"name": "bg", "bitmap": {"w": 96, "h": 40, "pixels": pattern(96, 40, lambda x, y: (x // 16) % 2)},
                          "palette": [0x202020, 0x4080C0, 0xFFFF00]}},
            {"tilegrid": {"name": "grid", "bitmap": {"w": 16, "h": 8, "pixels": pattern(16, 8, lambda x, y: 1 + (x >= 8))},
                          "palette": [0, 0xFF0000, 0x00FF00], "transparent": [0], "tile_width": 8, "tile_height": 8,
                          "width": 4, "height": 2, "x": 40, "y": 12}},
        ]}
        # (program statement, change to the description, the windows it must rewrite)
        grid = (40, 12, 72, 28)
        saved = []
        steps = [
            ('names["bg"].bitmap[10, 5] = 2', lambda sc: set_pixel(sc["layers"][0], 10, 5, 2), [(10, 5, 11, 6)]),
            ('names["grid"][5] = 1', lambda sc: set_tile(sc["layers"][1], 5, 1), [(48, 20, 56, 28)]),
            ('names["grid"].pixel_shader[1] = 0x0000FF', lambda sc: set_colour(sc["layers"][1], 1, 0x0000FF), [grid]),
            ('names["grid"].hidden = True', lambda sc: saved.append(sc["layers"].pop()), [grid]),
            ('names["grid"].hidden = False', lambda sc: sc["layers"].append(saved.pop()), [grid]),
            ('names["bg"].bitmap[95, 39] = 2', lambda sc: set_pixel(sc["layers"][0], 95, 39, 2), [(95, 39, 96, 40)]),
            ('root.remove(names["grid"])', lambda sc: sc["layers"].pop(), [grid]),
        ]
        body = "".join("wait(%d)\n%s\ndisplay.refresh()\nprint('STEP%d')\n" % (i % 2, st, i) for i, (st, _, _) in
                       enumerate(steps))
        setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=96, height=40, auto_refresh=False)
'''
        program = BUILDER + "SCENE = %r\n" % scene + "wait(1)\n" + setup + r'''
root, names = scene_group(SCENE)
display.root_group = root
display.refresh()
print("FRAME1")
''' + body
        with self.boot_with(program, ["0 spi P1_06 P1_05 96 40 rgb565"]) as b:
            self.step(b, 1, "FRAME1")
            self.assert_shows(b, 0, scene, "rgb565")
            self.windows(b, 0)
            for i, (statement, change, want) in enumerate(steps):
                change(scene)
                self.step(b, i % 2, "STEP%d" % i)
                self.assert_shows(b, 0, scene, "rgb565")
                got = sorted(set(w[:4] for w in self.windows(b, 0)))
                # The rewritten windows cover exactly the changed rectangle (bands may split it).
                covered = set()
                for x1, y1, x2, y2 in got:
                    covered |= {(x, y) for x in range(x1, x2) for y in range(y1, y2)}
                expected = set()
                for x1, y1, x2, y2 in want:
                    expected |= {(x, y) for x in range(x1, x2) for y in range(y1, y2)}
                self.assertEqual(covered, expected, "step %d (%s): %r" % (i, statement, got))

    def test_colour_converter_layer(self):
        # Raw RGB565 and L8 values through ColorConverters, one value made transparent.
        raw = [0xF800, 0x07E0, 0x001F, 0xFFFF, 0x1234, 0x0000, 0x8410, 0xABCD] * 6
        grey = [(x * 37) % 256 for x in range(48)]
        scene = {"size": (96, 40), "layers": [
            {"tilegrid": {"bitmap": {"w": 8, "h": 6, "pixels": grey}, "converter": "L8", "x": 0, "y": 0}},
            {"group": {"scale": 4, "x": 20, "y": 4}, "children": [
                {"tilegrid": {"bitmap": {"w": 8, "h": 6, "pixels": raw}, "converter": "RGB565", "transparent": [0x1234]}}]}]}
        setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=96, height=40, auto_refresh=False)
'''
        with self.run_scene(setup, "0 spi P1_06 P1_05 96 40 rgb565", "rgb565", scene, 0):
            pass

    def test_rgb332_spi_panel(self):
        setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=96, height=40, color_depth=8, auto_refresh=False)
'''
        scene = {"size": (96, 40), "layers": [
            {"tilegrid": {"bitmap": {"w": 8, "h": 4, "pixels": pattern(8, 4, lambda x, y: (x + y) % 4)},
                          "palette": [0xE02040, 0x20E0C0, 0x6060FF, 0xFFFFFF], "tile_width": 4, "tile_height": 4,
                          "width": 24, "height": 10, "tiles": [i % 2 for i in range(240)]}},
            {"group": {"scale": 3, "x": 10, "y": 2}, "children": [
                {"tilegrid": {"bitmap": {"w": 6, "h": 5, "pixels": pattern(6, 5, lambda x, y: (x * 2 + y) % 3)},
                              "palette": [0, 0xFF8000, 0x80FF00], "transparent": [0], "flip_x": True, "flip_y": True}}]},
        ]}
        with self.run_scene(setup, "0 spi P1_06 P1_05 96 40 rgb332", "rgb332", scene, 0):
            pass

    def test_rotations(self):
        # The program draws on a 40x96 display; the 96x40 panel shows it turned by the rotation.
        scene = {"size": (40, 96), "layers": [
            {"tilegrid": {"bitmap": {"w": 40, "h": 96, "pixels": pattern(40, 96, lambda x, y: (x // 4 + 2 * (y // 8)) % 3)},
                          "palette": [0xFF0000, 0x00FF00, 0x0000FF]}},
            {"tilegrid": {"bitmap": {"w": 5, "h": 3, "pixels": bytes(15)}, "palette": [0xFFFFFF], "x": 2, "y": 1}}]}
        from PIL import Image
        for rotation, turn in ((90, Image.Transpose.ROTATE_270), (270, Image.Transpose.ROTATE_90)):
            setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=40, height=96, rotation=%d, auto_refresh=False)
assert (display.width, display.height, display.rotation) == (40, 96, %d)
''' % (rotation, rotation)
            with self.run_scene(setup, "0 spi P1_06 P1_05 96 40 rgb565", "rgb565", scene, 0, turn):
                pass
        flipped = dict(scene, size=(96, 40))
        setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=96, height=40, rotation=180, auto_refresh=False)
'''
        with self.run_scene(setup, "0 spi P1_06 P1_05 96 40 rgb565", "rgb565", flipped, 0, Image.Transpose.ROTATE_180):
            pass

    def test_sh1107_page_addressing_panel(self):
        setup = r'''
import i2cdisplaybus, busdisplay
bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3D)
display = busdisplay.BusDisplay(bus, b"\xae\x00\xaf\x00", width=64, height=32, color_depth=1, grayscale=True,
                                pixels_in_byte_share_row=False, data_as_commands=True, SH1107_addressing=True,
                                set_column_command=0x10, set_row_command=0xB0, auto_refresh=False)
'''
        scene = {"size": (64, 32), "layers": [
            {"tilegrid": {"bitmap": {"w": 16, "h": 8, "pixels": pattern(16, 8, lambda x, y: int(x == 2 * y or x + y == 9))},
                          "palette": [0x000000, 0xFFFFFF], "tile_width": 8, "tile_height": 8, "width": 8, "height": 4,
                          "tiles": [(i // 3) % 2 for i in range(32)]}},
            {"group": {"scale": 2, "x": 20, "y": 6}, "children": [
                {"tilegrid": {"bitmap": {"w": 9, "h": 7, "pixels": pattern(9, 7, lambda x, y: int((x + y) % 2 == 0))},
                              "palette": [0x000000, 0xFFFFFF], "transparent": [0], "flip_x": True}}]}]}
        with self.run_scene(setup, "1 i2c 0x3d 64 32 sh1107", "mono", scene, 1) as b:
            # Bands of one page each: 8 rows of the full width.
            self.assertEqual([w[:4] for w in self.windows(b, 1)], [(0, 8 * i, 64, 8 * i + 8) for i in range(4)])

    def test_wide_areas_vertical_pages_and_column_strips(self):
        # 600 pixels of 1-bit vertical pages: bands of at least one page row (never zero rows).
        setup = r'''
import i2cdisplaybus, busdisplay
bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)
display = busdisplay.BusDisplay(bus, b"\xaf\x00", width=600, height=16, color_depth=1, grayscale=True,
                                pixels_in_byte_share_row=False, data_as_commands=True, set_column_command=0x21,
                                set_row_command=0x22, auto_refresh=False)
'''
        scene = {"size": (600, 16), "layers": [
            {"tilegrid": {"bitmap": {"w": 600, "h": 16, "pixels": pattern(600, 16, lambda x, y: int((x // 7 + y) % 3 == 0))},
                          "palette": [0, 0xFFFFFF]}}]}
        with self.run_scene(setup, "1 i2c 0x3c 600 16 mono", "mono", scene, 1) as b:
            wins = self.windows(b, 1)
            self.assertEqual([w[:4] for w in wins], [(0, 0, 600, 8), (0, 8, 600, 16)])
        # A 1024-pixel RGB565 row is wider than the band buffer: it goes in column strips.
        setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00", width=1024, height=3, auto_refresh=False)
'''
        scene = {"size": (1024, 3), "layers": [
            {"tilegrid": {"bitmap": {"w": 1024, "h": 3, "pixels": pattern(1024, 3, lambda x, y: (x // 5 + y) % 3)},
                          "palette": [0x102030, 0xF0E0D0, 0x00FF80]}}]}
        with self.run_scene(setup, "0 spi P1_06 P1_05 1024 3 rgb565", "rgb565", scene, 0) as b:
            wins = self.windows(b, 0)
            self.assertEqual(sum(w[4] for w in wins), 1024 * 3)
            self.assertTrue(all(w[2] - w[0] <= 512 for w in wins))

    def test_nine_bit_mode_without_dc_line(self):
        program = BUILDER + r'''
import fourwire
wait(1)
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), chip_select=board.P1_06)
bus.send(0x2A, b"\xa5")
bus.send(0x2C, bytes(8))
print("SENT")
'''
        with self.boot_with(program, []) as b:
            b.control("spi trace clear")
            self.step(b, 1, "SENT")
            sent = [e.split(":")[2] for e in b.control("spi trace").split() if e.split(":")[1] == "x"]
            # Command 0x2A: the word 0 0010 1010, padded (0x15 0x00); data 0xA5: 1 1010 0101
            # (0xD2 0x80); command 0x2C (0x16 0x00).
            self.assertEqual(sent[:6], ["15", "00", "d2", "80", "16", "00"])
            # Each send is packed by itself: the eight data words fill nine bytes exactly.
            bits = "".join("{:08b}".format(int(x, 16)) for x in sent[6:])
            self.assertEqual(bits, "100000000" * 8)

    def test_fourwire_lines(self):
        program = BUILDER + r'''
import fourwire
wait(1)
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06, reset=board.P1_07)
bus.send(0x2A, b"\x01\x02\x03", toggle_every_byte=True)
bus.reset()
print("SENT")
'''
        with self.boot_with(program, []) as b:
            self.step(b, 1, "SENT")

            def states(pin):
                return [e.split(":")[2] for e in b.control("gpio log %s" % pin).split()[1:]]
            # Each line first drives its old latch (0) when made an output, then high. Reset:
            # pulsed low at construction and again by reset().
            self.assertEqual(states("P1_07"), ["0", "1", "0", "1", "0", "1"])
            # Chip select: low for the transaction, a high pulse after each of the four bytes,
            # high at the end; D/C low for the command byte, high for the data.
            self.assertEqual(states("P1_06"), ["0", "1", "0"] + ["1", "0"] * 4 + ["1"])
            self.assertEqual(states("P1_05"), ["0", "1", "0", "1"])

    def test_nine_bit_panel_scene(self):
        # The same panel without a D/C line: every command and data byte goes as a 9-bit word.
        setup = r'''
import fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), chip_select=board.P1_06)
display = busdisplay.BusDisplay(bus, b"\x11\x00\x29\x00", width=96, height=40, auto_refresh=False)
'''
        scene = {"size": (96, 40), "layers": [
            {"tilegrid": {"bitmap": {"w": 12, "h": 5, "pixels": pattern(12, 5, lambda x, y: (x + 3 * y) % 5)},
                          "palette": [0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808000]}},
            {"group": {"scale": 8}, "children": [
                {"tilegrid": {"bitmap": {"w": 12, "h": 5, "pixels": pattern(12, 5, lambda x, y: (x * y) % 3)},
                              "palette": [0, 0x00FFFF, 0xFF00FF], "transparent": [0]}}]}]}
        with self.run_scene(setup, "0 spi P1_06 none 96 40 rgb565", "rgb565", scene, 0) as b:
            self.assertEqual(sum(w[4] for w in self.windows(b, 0)), 96 * 40)

    def test_program_groups_released_at_end_of_run(self):
        # auto_refresh keeps running between runs: the display must let go of the program's groups
        # before its heap is freed, and shows the console again.
        program = BUILDER + "SCENE = %r\n" % oled_scene(0) + "wait(1)\n" + OLED_SETUP.replace(
            "auto_refresh=False", "auto_refresh=True") + r'''
display.root_group = scene_group(SCENE)[0]
time.sleep(0.2)
print("FRAME1")
'''
        with self.boot_with(program, ["1 i2c 0x3c 128 64 mono"]) as b:
            self.step(b, 1, "FRAME1")
            b.expect("Press any key to enter the REPL", timeout=20)
            self.windows(b, 1)
            b.write("\r")
            b.expect(">>> ")
            b.repl_exec("junk = [bytearray(64) for i in range(300)]; import gc; gc.collect()")
            b.repl_exec("import time; time.sleep(0.2)")
            self.assert_console_back(b, 1, oled_scene(0), "mono")


if __name__ == "__main__":
    unittest.main()
