#!/usr/bin/env python3
"""Library modules on the booted board, with input typed on its console: select.poll and
select.select on sys.stdin (ready only once a byte waits, Ctrl-C ending an endless wait), getpass
(no echo, Backspace, Ctrl-D), the warnings filter, which lasts into later program runs, and files
on the import path taking the place of the extensible modules."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import CTRL_C, CTRL_D, Board, DriveTestCase, drive_delete, drive_write, plain  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"

SELECT_PROGRAM = r'''
import select, sys
print("empty", select.select([sys.stdin], [], [], 0), select.select([], [sys.stdout], [], 0))
p = select.poll()
p.register(sys.stdin, select.POLLIN)
print("quiet", p.poll(0))
print("waiting")
ready = p.poll(20000)
print("ready", [(o is sys.stdin, ev) for o, ev in ready], repr(sys.stdin.read(1)))
print("sel", select.select([sys.stdin], [], [], 20)[0] == [sys.stdin], repr(sys.stdin.read(2)))
for o, ev in p.ipoll(20000, 1):
    print("ipoll", o is sys.stdin, ev)
print("again", list(p.ipoll(0)), repr(sys.stdin.read(1)))
p.modify(sys.stdin, select.POLLIN)
print("modified", len(p.poll(0)))
print("endless")
try:
    select.select([], [], [])
except KeyboardInterrupt:
    print("interrupted")
'''

GETPASS_PROGRAM = r'''
import getpass
print("got", repr(getpass.getpass()))
print("got", repr(getpass.getpass("PIN? ")))
try:
    getpass.getpass("eof? ")
except EOFError:
    print("EOFError")
try:
    getpass.getpass("stop? ")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
'''


class ConsoleModules(DriveTestCase):
    BUILD = BUILD

    def put(self, text):
        drive_delete(self.image, "/code.py")
        drive_write(self.image, "/code.py", text, self.dir)

    def test_select_poll_on_console_input(self):
        self.put(SELECT_PROGRAM)
        with Board(BUILD, self.dir).start() as b:
            out = plain(b.expect("waiting\r\n"))
            self.assertIn("empty ([], [], []) ([], [], [])\r\n", out)
            self.assertIn("quiet []\r\n", out)
            b.write("k")
            self.assertIn("ready [(True, 1)] 'k'\r\n", plain(b.expect("'k'\r\n")))
            b.write("xy")
            self.assertIn("sel True 'xy'\r\n", plain(b.expect("'xy'\r\n")))
            b.write("z")
            out = plain(b.expect("'z'\r\n"))
            # One-shot: handed out once, then not reported until its mask is set again.
            self.assertIn("ipoll True 1\r\nagain [] 'z'\r\n", out)
            self.assertIn("modified 0\r\n", plain(b.expect("modified 0\r\n")))
            b.expect("endless\r\n")
            b.write(CTRL_C)
            self.assertIn("interrupted\r\n", plain(b.expect("interrupted\r\n")))

    def test_getpass_reads_without_echo(self):
        self.put(GETPASS_PROGRAM)
        with Board(BUILD, self.dir).start() as b:
            b.expect("Password: ")
            b.write("abc\x7f\r")
            out = plain(b.expect("got 'ab'\r\n"))
            self.assertEqual(out, "\r\ngot 'ab'\r\n")
            b.expect("PIN? ")
            # Backspace (8) too; LF and other control bytes are ignored, Ctrl-D after text as well.
            b.write("12\x083\n\x01" + CTRL_D.decode() + "\r")
            self.assertEqual(plain(b.expect("got '13'\r\n")), "\r\ngot '13'\r\n")
            b.expect("eof? ")
            b.write(CTRL_D)
            self.assertIn("EOFError\r\n", plain(b.expect("EOFError\r\n")))
            b.expect("stop? ")
            b.write("ab" + CTRL_C.decode())
            self.assertIn("KeyboardInterrupt\r\n", plain(b.expect("KeyboardInterrupt\r\n")))

    def test_warnings_filter_lasts_into_later_runs(self):
        self.put('import warnings\nwarnings.warn("w")\nwarnings.simplefilter("ignore")\n'
                 'warnings.warn("hidden")\nprint("run done")\n')
        with Board(BUILD, self.dir).start() as b:
            out = plain(b.expect(WAITING))
            self.assertIn("Warning: w\r\nrun done\r\n", out)
            self.assertNotIn("hidden", out)
            # The soft reboot keeps the filter: the next run's first warning is ignored too.
            b.write(CTRL_D)
            out = plain(b.expect(WAITING))
            self.assertIn("soft reboot\r\n", out)
            self.assertIn("run done\r\n", out)
            self.assertNotIn("Warning", out)
        with Board(BUILD, self.dir).start() as b:
            # A fresh boot starts with the default action again.
            self.assertIn("Warning: w\r\nrun done\r\n", plain(b.expect(WAITING)))


    def test_files_on_the_import_path_come_before_the_extensible_modules(self):
        files = {"/lib/json.py": 'MARK = "json from /lib"\n', "/re.py": 'MARK = "re from /"\n',
                 "/lib/traceback.py": 'MARK = "not reached"\n'}
        for path, text in files.items():
            drive_write(self.image, path, text, self.dir)
        self.put('import json, re, binascii, select, traceback\n'
                 'print(json.MARK, "|", re.MARK, "|", binascii.crc32(b"a"), hasattr(select, "poll"),\n'
                 '      hasattr(traceback, "MARK"))\n')
        try:
            with Board(BUILD, self.dir).start() as b:
                out = plain(b.expect(WAITING))
                # json and re are taken from the files; traceback is not an extensible module.
                self.assertIn("json from /lib | re from / | 3904355907 True False\r\n", out)
        finally:
            for path in files:
                drive_delete(self.image, path)


if __name__ == "__main__":
    unittest.main()
