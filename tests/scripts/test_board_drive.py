"""The host board's first start on blank flash: the drive it creates (checked with mtools and
fsck.fat), the first run of code.py, and boot_out.txt."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import (Board, drive_list, drive_read, drive_write, mtools, new_drive, plain,  # noqa: E402
                           titles, volume_offset)

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
BANNER = "Plenwick Velvane 10.4.0-alpha.2 on 2026-09-16; nRF54L15 DK with nrf54l05"


class FirstBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        with Board(BUILD, cls.dir) as b:
            cls.console = b.expect("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", timeout=20)
        cls.image = os.path.join(cls.dir, "flash.img")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_flash_file_created_erased_size(self):
        self.assertEqual(os.path.getsize(self.image), 8 * 1024 * 1024)

    def test_first_run_output(self):
        text = plain(self.console)
        self.assertIn("code.py output:\r\nHello World!\r\n", text)
        self.assertIn("\r\nCode done running.\r\n", text)
        self.assertIn("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n", text)
        # The first start is no soft reboot, and nothing reports safe mode.
        self.assertNotIn("soft reboot", text)
        self.assertNotIn("safe mode", text)
        # The status bar is the terminal title: OSC 0 with the snake, the Bluetooth workflow's
        # state (a fresh board advertises its name), the file, the version.
        shown = titles(self.console)
        self.assertRegex(shown[-2], "^\U0001F40DBLE:VELVANEIO[0-9a-f]{4} \\| code.py \\| 10.4.0-alpha.2$")
        self.assertEqual(shown[-1], shown[-2].replace("code.py", "Done"))

    def test_volume_label_and_files(self):
        img = "%s@@%d" % (self.image, volume_offset(self.image))
        label = mtools("mlabel", "-i", img, "-s", "::").decode()
        self.assertIn("VELVANEIO", label)
        root = drive_list(self.image, "/")
        names = {line.rstrip("/").split("/")[-1] for line in root.split()}
        for name in ("code.py", "settings.toml", "lib", "sd", "boot_out.txt"):
            self.assertIn(name, names)
        self.assertEqual(drive_read(self.image, "/code.py"), b'print("Hello World!")\n')
        self.assertEqual(drive_read(self.image, "/settings.toml"), b"")
        self.assertEqual(drive_read(self.image, "/sd/placeholder.txt"),
                         b"SD cards mounted at /sd will hide this file from Python.\n")
        # /lib is a directory (listing it works, and it is empty).
        self.assertEqual(drive_list(self.image, "/lib").split(), [])

    def test_fsck_clean(self):
        off = volume_offset(self.image)
        vol = os.path.join(self.dir, "volume.img")
        with open(self.image, "rb") as src, open(vol, "wb") as dst:
            src.seek(off)
            dst.write(src.read())
        r = subprocess.run(["fsck.fat", "-n", vol], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_boot_out_contents(self):
        text = drive_read(self.image, "/boot_out.txt").decode()
        lines = text.replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[0], BANNER)
        self.assertEqual(lines[1], "Board ID:nordic_nrf54l15dk")
        self.assertRegex(lines[2], r"^UID:[0-9A-F]{16}$")
        self.assertEqual(lines[3:], [""])


class BootPy(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.image = new_drive(BUILD, self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def boot_until_waiting(self):
        with Board(BUILD, self.tmp.name) as b:
            return plain(b.expect("Press any key to enter the REPL", timeout=20))

    def test_boot_py_output_captured_once(self):
        drive_write(self.image, "/boot.py", 'print("from boot", 6 * 7)\n', self.tmp.name)
        console = self.boot_until_waiting()
        self.assertIn("boot.py output:\r\nfrom boot 42\r\n", console)
        text = drive_read(self.image, "/boot_out.txt").decode()
        self.assertTrue(text.endswith("boot.py output:\r\nfrom boot 42\r\n"), repr(text))
        self.assertNotIn("\x1b[2K", text)  # the line clear goes only to the console
        # Same output again: boot_out.txt is not rewritten, and nothing else on the flash changes.
        with open(self.image, "rb") as f:
            before = hashlib.sha256(f.read()).hexdigest()
        self.boot_until_waiting()
        with open(self.image, "rb") as f:
            after = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(before, after)

    def test_boot_out_limited_to_512_bytes(self):
        drive_write(self.image, "/boot.py", 'for i in range(100):\n    print("line", i)\n', self.tmp.name)
        self.boot_until_waiting()
        data = drive_read(self.image, "/boot_out.txt")
        self.assertLessEqual(len(data), 512)
        self.assertIn(b"[truncated due to length]", data)

    def test_boot_txt_when_no_boot_py(self):
        drive_write(self.image, "/boot.txt", 'print("txt boot")\n', self.tmp.name)
        console = self.boot_until_waiting()
        self.assertIn("boot.txt output:\r\ntxt boot\r\n", console)


if __name__ == "__main__":
    unittest.main()
