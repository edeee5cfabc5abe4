"""The main loop of the host board as a user meets it on the console: program runs and their
results, the wait loop (Ctrl-D reloads, any other key opens the REPL), soft reboots from the
REPL, the file lists and the result blink codes on the status LED."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import CTRL_D, Board, DriveTestCase, drive_delete, drive_write, plain, titles  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
DONE = "\r\nCode done running.\r\n"


class Runs(DriveTestCase):
    BUILD = BUILD

    def setUp(self):
        for name in ("code.py", "code.txt", "main.py", "code.py.txt", "repl.py"):
            drive_delete(self.image, "/" + name)

    def put(self, name, text):
        drive_write(self.image, "/" + name, text, self.dir)

    def boot(self):
        return Board(BUILD, self.dir).start()

    def test_output_then_ctrl_d_reruns_and_key_opens_repl(self):
        self.put("code.py", 'import sys\nprint("run", len(sys.path), sys.path)\n')
        with self.boot() as b:
            out = plain(b.expect(WAITING))
            self.assertIn("code.py output:\r\nrun 3 ['', '/', '/lib']\r\n" + DONE, out)
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("soft reboot\r\n", out)
            self.assertIn("code.py output:\r\nrun 3", out)
            b.write("x")
            out = plain(b.expect(">>> "))
            self.assertIn("\r\nPlenwick Velvane 10.4.0-alpha.2 on 2026-09-16; nRF54L15 DK with nrf54l05\r\n", out)
            self.assertEqual(b.repl_exec("print(6 * 7)"), b"42\r\n")
            # Ctrl-D at the prompt: soft reboot into the program.
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("soft reboot\r\n", out)
            self.assertIn("code.py output:\r\nrun 3", out)

    def test_fresh_interpreter_each_run(self):
        self.put("code.py", 'print("y seen:", "y" in globals())\nx = 1\n')
        with self.boot() as b:
            b.expect(WAITING)
            b.write("\r")
            b.expect(">>> ")
            self.assertEqual(b.repl_exec("print('x' in globals())"), b"False\r\n")
            b.repl_exec("y = 5")
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("y seen: False\r\n", out)

    def test_uncaught_exception_and_red_blinks(self):
        self.put("code.py", 'print("before")\nraise ValueError("bad value")\n')
        with self.boot() as b:
            raw = b.expect(WAITING)
            out = plain(raw)
            self.assertIn("before\r\nTraceback (most recent call last):\r\n", out)
            self.assertIn('  File "code.py", line 2, in <module>\r\nValueError: bad value\r\n', out)
            self.assertIn(DONE, out)
            # The status bar names line, file and exception type.
            self.assertIn("\U0001F40DBLE:Off | 2@code.py ValueError | 10.4.0-alpha.2", titles(raw))
            # Two red blinks: 100 ms on in each 400 ms period, then 5 s dark.
            log = self.blinks_after_run(b, 2)
            self.assertEqual(len(log), 2)
            (on1, off1), (on2, _) = log
            self.assertAlmostEqual(off1 - on1, 100, delta=60)
            self.assertAlmostEqual(on2 - on1, 400, delta=60)

    def blinks_after_run(self, b, expected):
        """Waits out the blinks of the result code and returns the lit phases [(on_ms, off_ms)]
        of the LED log that last between 50 and 200 ms (the claim glitches of the pin last 0)."""
        time.sleep(0.4 * expected + 0.5)
        log = b.led_log()
        return [(log[i][0], log[i + 1][0]) for i in range(len(log) - 1)
                if log[i][1] == 1 and log[i + 1][1] == 0 and 50 <= log[i + 1][0] - log[i][0] < 200]

    def test_one_green_blink_after_success(self):
        self.put("code.py", 'pass\n')
        with self.boot() as b:
            b.expect(WAITING)
            pairs = self.blinks_after_run(b, 1)
            self.assertEqual(len(pairs), 1, b.led_log())
            on, off = pairs[0]
            self.assertAlmostEqual(off - on, 100, delta=60)

    def test_sys_exit_goes_straight_to_repl(self):
        self.put("code.py", 'import sys\nprint("leaving")\nsys.exit(3)\n')
        with self.boot() as b:
            out = plain(b.expect(">>> "))
            self.assertIn("leaving\r\n" + DONE, out)
            self.assertNotIn("Press any key", out)

    def test_keyboard_interrupt_gives_green(self):
        self.put("code.py", 'print("looping")\nwhile True:\n    pass\n')
        with self.boot() as b:
            b.expect("looping\r\n")
            b.write("\x03")
            out = plain(b.expect(WAITING))
            self.assertIn("KeyboardInterrupt", out)
            pairs = self.blinks_after_run(b, 1)
            self.assertEqual(len(pairs), 1)

    def test_file_precedence_and_double_extension(self):
        self.put("code.py", 'print("from code.py")\n')
        self.put("code.txt", 'print("from code.txt")\n')
        with self.boot() as b:
            out = plain(b.expect(WAITING))
            self.assertIn("code.txt output:\r\nfrom code.txt\r\n", out)
            self.assertNotIn("from code.py", out)
        drive_delete(self.image, "/code.txt")
        drive_delete(self.image, "/code.py")
        self.put("code.py.txt", 'print("double")\n')
        with self.boot() as b:
            out = plain(b.expect(WAITING))
            self.assertIn("code.py.txt output:\r\ndouble\r\nWARNING: Your code filename has two extensions\r\n", out)
        drive_delete(self.image, "/code.py.txt")
        with self.boot() as b:
            out = plain(b.expect(WAITING))
            self.assertIn(DONE, out)
            self.assertNotIn("output:", out)

    def test_raw_repl_soft_reboot_skips_program(self):
        self.put("code.py", 'print("program ran")\n')
        with self.boot() as b:
            b.expect(WAITING)
            b.write("\r")
            b.expect(">>> ")
            b.write(b"\x01")
            b.expect("raw REPL; CTRL-B to exit\r\n>")
            b.write(CTRL_D)
            out = plain(b.expect("raw REPL; CTRL-B to exit\r\n>"))
            self.assertIn("OK\r\nsoft reboot\r\n", out)
            self.assertNotIn("program ran", out)
            b.write(b"print(5)" + CTRL_D)
            self.assertEqual(b.expect(b">"), b"OK5\r\n\x04\x04>")
            # Back to the friendly REPL; its Ctrl-D runs the program again.
            b.write(b"\x02")
            b.expect(">>> ")
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("soft reboot\r\ncode.py output:\r\nprogram ran\r\n", out)

    def test_repl_py_runs_before_each_repl(self):
        self.put("code.py", 'pass\n')
        self.put("repl.py", 'greeting = "hi from repl.py"\nprint(greeting)\n')
        with self.boot() as b:
            b.expect(WAITING)
            b.write("\r")
            out = plain(b.expect(">>> "))
            self.assertIn("repl.py output:\r\nhi from repl.py\r\n", out)
            self.assertEqual(b.repl_exec("print(greeting)"), b"hi from repl.py\r\n")


if __name__ == "__main__":
    unittest.main()
