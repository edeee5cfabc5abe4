"""The display console on the booted board: with a panel attached and a display made by code.py,
the console output (the program's text, the supervisor's messages, a REPL line) and the status
line appear on the panel as the built-in font draws them, under the logo; the picture equals a
reference drawn from the font bitmap and logo of the sources. The settings' terminal scale is
used when it fits the display and ignored otherwise."""

import os
import sys
import time
import unittest

try:
    import PIL  # noqa: F401
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal_reference as ref  # noqa: E402
from velvane_board import Board, DriveTestCase, drive_write  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

PROGRAM = r'''
import board, digitalio, time
go = digitalio.DigitalInOut(board.P1_04)
while not go.value:
    time.sleep(0.005)
HEIGHT = %d
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06, reset=board.P1_07)
INIT = bytes((0x01, 0x80, 0x05, 0x11, 0x80, 0x0A, 0x3A, 0x01, 0x55, 0x36, 0x01, 0x00, 0x21, 0x00, 0x13, 0x00, 0x29, 0x80, 0x05))
display = busdisplay.BusDisplay(bus, INIT, width=240, height=HEIGHT)
print("hello from code.py")
print("a\tb")
print(displayio.VELVANE_TERMINAL.scale, display.root_group is displayio.VELVANE_TERMINAL)
'''


class Console(DriveTestCase):
    BUILD = BUILD

    def shown(self, b, scale):
        path = os.path.join(self.dir, "console.png")
        time.sleep(0.3)
        b.control("panel save 0 %s" % path)
        area, bar, got, want = ref.read_console(path, scale)
        diff = sum(1 for a, w in zip(got.getdata(), want.getdata()) if a != w)
        self.assertEqual(diff, 0, "pixels differ from the reference: %r" % area)
        return area, bar

    def boot(self, settings, height):
        # The Bluetooth workflow stays off: its status would share the status line.
        drive_write(self.image, "/settings.toml",
                    "VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n" + settings, self.dir)
        drive_write(self.image, "/code.py", PROGRAM % height, self.dir)
        b = Board(BUILD, self.dir).start()
        b.control("panel attach 0 spi P1_06 P1_05 240 %d rgb565" % height)
        b.control("gpio drive P1_04 high")
        return b

    def test_console_text_repl_line_and_status_line(self):
        with self.boot("", 320) as b:
            b.expect("Press any key to enter the REPL", timeout=20)
            area, bar = self.shown(b, 1)
            text = [line.rstrip() for line in area]
            self.assertIn("hello from code.py", text)
            self.assertIn("a    b", text)
            self.assertIn("1 True", text)
            self.assertIn("Code done running.", text)
            self.assertTrue(any(line.startswith("Press any key to enter the REPL.") for line in text), text)
            self.assertIn("Done", bar)
            b.write("\r")
            b.expect(">>> ")
            b.repl_exec("print(6 * 7)")
            area, bar = self.shown(b, 1)
            text = [line.rstrip() for line in area]
            # The last lines: the REPL line, its output and the next prompt at the bottom.
            self.assertEqual(text[-3:], [">>> print(6 * 7)", "42", ">>>"], text)
            self.assertIn("REPL", bar)
            self.assertIn("10.4.0", bar)
            # Clearing the screen from the REPL clears the console's text area.
            b.write("print('\\x1b[2J', end='')\r")
            b.expect(">>> ")
            area, bar = self.shown(b, 1)
            self.assertEqual([line.rstrip() for line in area if line.strip()], [">>>"], area)

    def test_terminal_scale_setting(self):
        # (setting, the scale the console must use on a 240 x 135 display: the layout of the
        # reference, 40 x 10 text cells at y = 15 and a 37-cell status line at x = 18 unscaled)
        for setting, scale in (("VELVANEIO_TERMINAL_SCALE = 2\n", 2), ("VELVANEIO_TERMINAL_SCALE = 0\n", 1),
                               ("VELVANEIO_TERMINAL_SCALE = 41\n", 1), ("VELVANEIO_TERMINAL_SCALE = -3\n", 1)):
            with self.subTest(setting=setting), self.boot(setting, 135) as b:
                b.expect("Press any key to enter the REPL", timeout=20)
                area, bar = self.shown(b, scale)
                self.assertTrue(any(line.startswith("Press any key") for line in area), area)
                self.assertIn("Done", bar)


if __name__ == "__main__":
    unittest.main()
