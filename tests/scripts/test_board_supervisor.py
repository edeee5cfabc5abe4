"""The supervisor module as programs on the host board use it: run reasons, reload, the next
code file with its reload rules, the previous traceback, the status LED brightness and bar."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import CTRL_D, Board, DriveTestCase, drive_delete, drive_write, plain, titles  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


class Supervisor(DriveTestCase):
    BUILD = BUILD

    def put(self, name, text):
        drive_write(self.image, "/" + name, text, self.dir)

    def test_run_reasons_and_reload(self):
        self.put("code.py", "import supervisor\n"
                            "r = supervisor.runtime.run_reason\n"
                            "print('reason', r)\n"
                            "if r == supervisor.RunReason.STARTUP:\n"
                            "    supervisor.reload()\n"
                            "    print('not reached')\n")
        with Board(BUILD, self.dir) as b:
            out = plain(b.expect(WAITING))
            # The reload stops the program and runs it again at once, without waiting.
            self.assertIn("reason supervisor.RunReason.STARTUP\r\n", out)
            self.assertNotIn("not reached", out)
            self.assertIn("soft reboot\r\n", out)
            self.assertIn("reason supervisor.RunReason.SUPERVISOR_RELOAD\r\n", out)
            self.assertEqual(out.count("Press any key"), 1)
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("reason supervisor.RunReason.REPL_RELOAD\r\n", out)

    def test_next_code_file_reload_on_success_runs_at_once(self):
        self.put("other.py", "import supervisor\nprint('other ran')\nsupervisor.set_next_code_file(None)\n")
        self.put("code.py", "import supervisor\n"
                            "print('code ran')\n"
                            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                            "    supervisor.set_next_code_file('other.py', reload_on_success=True)\n")
        with Board(BUILD, self.dir) as b:
            out = plain(b.expect(WAITING))
            # other.py follows at once, without the wait loop; it clears the record itself.
            self.assertIn("code.py output:\r\ncode ran\r\n", out)
            self.assertIn("soft reboot\r\nother.py output:\r\nother ran\r\n", out)
            self.assertEqual(out.count("Press any key"), 1)
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("code.py output:\r\ncode ran\r\n", out)
            b.write("\r")
            b.expect(">>> ")
            b.repl_exec("import supervisor")
            r = b.repl_exec("exec(\"try:\\n supervisor.set_next_code_file('missing.py')\\n"
                            "except ValueError as e:\\n print('VE', e)\")")
            self.assertIn(b"VE File not found\r\n", r)
        drive_delete(self.image, "/other.py")

    def test_next_code_file_without_options_is_used_once(self):
        self.put("other.py", "print('other ran')\n")
        self.put("code.py", "import supervisor\n"
                            "print('code ran')\n"
                            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                            "    supervisor.set_next_code_file('other.py')\n")
        with Board(BUILD, self.dir) as b:
            out = plain(b.expect(WAITING))
            self.assertNotIn("other ran", out)
            # Made during the run, the record survives it; the next run uses it once.
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("other.py output:\r\nother ran\r\n", out)
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("code.py output:\r\ncode ran\r\n", out)
        drive_delete(self.image, "/other.py")

    def test_next_code_file_missing_at_run_time(self):
        self.put("gone.py", "print('gone ran')\n")
        self.put("code.py", "import supervisor, os\n"
                            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                            "    supervisor.set_next_code_file('gone.py', sticky_on_success=True)\n"
                            "    os.remove('gone.py')\n"
                            "print('fallback')\n")
        with Board(BUILD, self.dir) as b:
            b.expect(WAITING)
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("gone.py not found.\r\n", out)
            self.assertIn("code.py output:\r\nfallback\r\n", out)

    def test_next_code_working_directory_removed_runs_in_root(self):
        self.put("other.py", "import os\nprint('cwd', os.getcwd(), 'code.py' in os.listdir())\n")
        self.put("code.py", "import supervisor, os\n"
                            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                            "    os.mkdir('/wd')\n"
                            "    supervisor.set_next_code_file('other.py', working_directory='/wd',\n"
                            "                                  sticky_on_success=True)\n"
                            "    os.rmdir('/wd')\n"
                            "print('code ran')\n")
        with Board(BUILD, self.dir) as b:
            b.expect(WAITING)
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("other.py output:\r\ncwd / True\r\n", out)
        drive_delete(self.image, "/other.py")

    def test_previous_traceback_and_properties(self):
        self.put("code.py", "def f():\n    raise KeyError('lost key')\nf()\n")
        with Board(BUILD, self.dir) as b:
            b.expect(WAITING)
            b.write("\r")
            b.expect(">>> ")
            b.repl_exec("import supervisor")
            tb = b.repl_exec("print(supervisor.get_previous_traceback())").decode()
            self.assertIn("Traceback (most recent call last):", tb)
            self.assertIn("line 2, in f", tb)
            self.assertIn("KeyError: lost key", tb)
            checks = [
                ("print(supervisor.runtime.usb_connected, supervisor.runtime.serial_connected)", "False True"),
                ("print(supervisor.SafeModeReason)", "None"),
                ("print(type(supervisor.ticks_ms()).__name__, 0 <= supervisor.ticks_ms() < 2**29)", "int True"),
                ("print(supervisor.runtime.rgb_status_brightness)", "255"),
                ("print(supervisor.runtime.autoreload)", "True"),
            ]
            for line, want in checks:
                self.assertEqual(b.repl_exec(line).decode(), want + "\r\n", line)
            errors = [
                ("supervisor.runtime.rgb_status_brightness = 256", "ValueError"),
                ("supervisor.runtime.safe_mode_reason", "NotImplementedError"),
                ("supervisor.set_usb_identification('x')", "NotImplementedError"),
                ("supervisor.set_next_code_file(5)", "TypeError"),
            ]
            for line, err in errors:
                self.assertIn(err, b.repl_exec(line).decode(), line)
            b.repl_exec("supervisor.runtime.autoreload = False")
            self.assertEqual(b.repl_exec("print(supervisor.runtime.autoreload)"), b"False\r\n")
            # The setting outlives the run; the wait loop then says so.
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("KeyError: lost key", out)
            self.assertIn("Auto-reload is off.\r\n", out)
            self.assertNotIn("Auto-reload is on", out)

    def test_status_bar_console_switch(self):
        self.put("code.py", "import supervisor\nsupervisor.status_bar.console = False\nprint('quiet')\n")
        with Board(BUILD, self.dir) as b:
            raw = b.expect(WAITING)
            before, after = raw.split(b"quiet", 1)
            # Switching off writes the empty title once; no titles follow.
            self.assertEqual(titles(before)[-1], "")
            self.assertEqual(titles(after), [])


if __name__ == "__main__":
    unittest.main()
