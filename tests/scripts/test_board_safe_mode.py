"""Safe mode on the host board: the BOOT button held during the start-up window, a reset during
the window, what safe mode reports and skips, and the return to normal on the next reset."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import SLOW, Board, drive_read, drive_write, new_drive, plain  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
USER_MESSAGE = ("Running in safe mode! Not running saved code.\r\n"
                "\r\nYou are in safe mode because:\r\n"
                "You pressed the BOOT button at start up"
                "\r\nPress reset to exit safe mode.\r\n")


class SafeMode(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.image = new_drive(BUILD, self.dir, settings="VELVANEIO_SAFE_MODE_DELAY = 0.3\n")
        drive_write(self.image, "/code.py", 'print("program ran")\n', self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_boot_button_during_window(self):
        with Board(BUILD, self.dir) as b:
            b.expect("program ran\r\n")
            b.expect(WAITING)
            b.control("button 0")
            b.control("reset")
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn(USER_MESSAGE, out)
            self.assertIn("Auto-reload is off.\r\n", out)
            self.assertNotIn("program ran", out)
            self.assertNotIn("output:", out)  # neither boot.py nor code.py
            # After the press the LED stays yellow for one more second.
            lit = [(a[0], b2[0]) for a, b2 in zip(b.led_log(), b.led_log()[1:]) if a[1] == 1 and b2[1] == 0]
            self.assertTrue(any(off - on >= 900 for on, off in lit), b.led_log())
            # The REPL works in safe mode; Ctrl-D there soft-reboots without running the program.
            b.write("\r")
            b.expect(">>> ")
            self.assertEqual(b.repl_exec("print(1 + 1)"), b"2\r\n")
            b.write("\x04")
            out = plain(b.expect(WAITING))
            self.assertIn("soft reboot\r\n", out)
            self.assertIn("You pressed the BOOT button at start up", out)
            self.assertNotIn("program ran", out)
            # Released and reset: a normal start.
            b.control("button 1")
            b.control("reset")
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn("program ran\r\n", out)
            self.assertNotIn("safe mode", out)

    def test_reset_during_window_enters_user_safe_mode(self):
        drive_write(self.image, "/settings.toml", "VELVANEIO_SAFE_MODE_DELAY = 5\n", self.dir)
        with Board(BUILD, self.dir) as b:
            # While the window runs the surviving word is armed with USER.
            deadline = time.time() + 10 * SLOW
            while b.control("word") != "ad0011af":
                self.assertLess(time.time(), deadline, "the window never armed the word")
                time.sleep(0.02)
            b.control("reset")
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn(USER_MESSAGE, out)
            # The reason was consumed: the word is the bare marker, and the next start is normal.
            self.assertEqual(b.control("word"), "ad0000af")
            drive_write(self.image, "/settings.toml", "VELVANEIO_SAFE_MODE_DELAY = 0\n", self.dir)
            b.control("reset")
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn("program ran\r\n", out)

    def test_no_memory_for_the_heap_reboots_into_safe_mode(self):
        # A Python stack that leaves less than the default heap free in the port heap (about
        # 192 KB): neither the configured heap nor the default fits, and the board resets into
        # safe mode NO_HEAP, where the settings are ignored.
        drive_write(self.image, "/boot.py", 'print("boot ran")\n', self.dir)
        drive_write(self.image, "/settings.toml", "VELVANEIO_SAFE_MODE_DELAY = 0\n"
                    "VELVANEIO_PYSTACK_SIZE = 191000\nVELVANEIO_HEAP_START_SIZE = 100000\n", self.dir)
        with Board(BUILD, self.dir) as b:
            out = plain(b.expect(WAITING, timeout=20))
            self.assertEqual(b.control("boots"), "2")  # one warm reboot
            self.assertEqual(b.control("word"), "ad0000af")  # the reason was consumed
            self.assertIn("Running in safe mode! Not running saved code.\r\n"
                          "\r\nYou are in safe mode because:\r\n"
                          "Velvane core code crashed hard. Whoops!\r\n"
                          "Unable to allocate to the heap.\r\n", out)
            self.assertIn("\r\nPress reset to exit safe mode.\r\n", out)
            self.assertNotIn("boot ran", out)
            self.assertNotIn("program ran", out)
            b.write("\r")
            b.expect(">>> ")
            self.assertEqual(b.repl_exec("print(sum(range(100)))"), b"4950\r\n")

    def test_window_restores_word_and_zero_delay_skips_blinking(self):
        drive_write(self.image, "/settings.toml", "VELVANEIO_SAFE_MODE_DELAY = 0\n", self.dir)
        with Board(BUILD, self.dir) as b:
            b.control("button 0")  # held, but there is no window to see it
            out = plain(b.expect(WAITING))
            self.assertIn("program ran\r\n", out)
            self.assertEqual(b.control("word"), "00000000")
            # No 4 Hz blink: nothing lit for 100 ms or more before the program's result.
            log = b.led_log()
            first = [(a[0], c[0]) for a, c in zip(log, log[1:]) if a[1] == 1 and c[1] == 0]
            self.assertTrue(all(off - on < 50 for on, off in first[:1]), log)


class DamagedDrive(unittest.TestCase):
    """A drive whose volume is damaged boots into safe mode without it instead of being formatted,
    so the user's files stay on the flash; a never-formatted (erased) drive is still created."""

    # (damage, byte offset in the volume's boot sector, bytes written there)
    DAMAGES = [("signature cleared", 510, b"\x00\x00"), ("zero sectors per cluster", 13, b"\x00")]

    def test_damaged_boot_sector_gives_safe_mode_and_keeps_files(self):
        for name, offset, data in self.DAMAGES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                image = new_drive(BUILD, tmp)
                drive_write(image, "/keep.txt", "user data\n", tmp)
                with open(image, "r+b") as f:
                    f.seek(offset)
                    saved = f.read(len(data))
                    f.seek(offset)
                    f.write(data)
                with Board(BUILD, tmp) as b:
                    out = plain(b.expect(WAITING, timeout=20))
                    self.assertIn("You are in safe mode because:\r\n"
                                  "VELVANEIO drive could not be found or created.\r\n", out)
                    self.assertNotIn("Hello World!", out)
                    b.write("\r")
                    b.expect(">>> ")
                    self.assertEqual(b.repl_exec("print(6 * 7)"), b"42\r\n")
                # Nothing was formatted: with the damaged bytes put back, the file is there.
                with open(image, "r+b") as f:
                    f.seek(offset)
                    self.assertEqual(f.read(len(data)), data)
                    f.seek(offset)
                    f.write(saved)
                self.assertEqual(drive_read(image, "/keep.txt"), b"user data\n")

    def test_erased_drive_is_created(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "flash.img"), "wb") as f:
                f.write(b"\xff" * (8 * 1024 * 1024))
            with Board(BUILD, tmp) as b:
                out = plain(b.expect(WAITING, timeout=20))
                self.assertIn("Hello World!\r\n", out)
                self.assertNotIn("safe mode", out)


if __name__ == "__main__":
    unittest.main()
