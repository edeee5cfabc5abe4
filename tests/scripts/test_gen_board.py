#!/usr/bin/env python3
"""The board's pin generator: every line of every port as an object and a microcontroller.pin row
in port and line order, the board rows in the description's order, and a build failure for a
description that names a line no port has.

Usage: test_gen_board.py BUILD_DIR (the build dir is not needed; the generator runs on samples).
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "..", "tools", "gen_board.py")
BOARD = os.path.join(HERE, "..", "..", "ports", "zephyr-vq", "boards", "nordic_nrf54l15dk", "pins.txt")


def run(text=None, path=None):
    with tempfile.TemporaryDirectory() as d:
        if path is None:
            path = os.path.join(d, "pins.txt")
            with open(path, "w") as f:
                f.write(text)
        out = os.path.join(d, "out.h")
        r = subprocess.run([sys.executable, GEN, path, out], capture_output=True, text=True)
        return r.returncode, (open(out).read() if os.path.exists(out) else ""), r.stderr


def macro_rows(header, name):
    body = header.split("#define %s \\\n" % name, 1)[1].split("\n\n", 1)[0]
    return re.findall(r"ZN_QSTR_(\w+)\), ZN_ROM_PTR\(&pin_(\w+)\)", body)


class GenBoard(unittest.TestCase):
    def test_the_board_description(self):
        rc, header, err = run(path=BOARD)
        self.assertEqual(rc, 0, err)
        mcu = macro_rows(header, "ZN_MCU_PIN_ROWS")
        expected = ["P%d_%02d" % (p, n) for p, count in ((0, 7), (1, 17), (2, 11)) for n in range(count)]
        self.assertEqual([k for k, _ in mcu], expected)
        self.assertTrue(all(k == v for k, v in mcu))
        self.assertEqual(len(re.findall(r"^extern const mcu_pin_obj_t pin_", header, re.M)), 35)
        self.assertIn("pin_P2_09 = {{&mcu_pin_type}, DEVICE_DT_GET(DT_NODELABEL(gpio2)), 9};", header)
        board = macro_rows(header, "ZN_BOARD_PIN_ROWS")
        self.assertEqual(len(board), 31)
        self.assertEqual(board[0], ("PUSH_BUTTON_3", "P0_04"))
        self.assertEqual([k for k, v in board if v == "P2_09"], ["GREEN_LED_0", "LED", "LED0", "MCUBOOT_LED0"])
        self.assertEqual([k for k, v in board if v == "P1_13"], ["P1_13", "PUSH_BUTTON_0", "BUTTON", "SW0",
                                                                  "MCUBOOT_BUTTON0"])

    def test_bad_descriptions_fail_the_build(self):
        for text, says in [
            ("port 0 gpio0 7\nX P0_07\n", "not a line"),
            ("port 0 gpio0 7\nX P1_00\n", "not a line"),
            ("port 1 gpio1 7\n", "numbered from 0"),
            ("port 0 gpio0 40\n", "1 to 32"),
            ("port 0 gpio0 7\n9X P0_01\n", "not a name"),
            ("port 0 gpio0 7\nX P0_01 extra\n", "expected"),
            ("# nothing\n", "no ports"),
        ]:
            rc, header, err = run(text)
            self.assertNotEqual(rc, 0, text)
            self.assertIn(says, err, text)
            self.assertEqual(header, "")


if __name__ == "__main__":
    sys.argv[1:] = []
    unittest.main()
