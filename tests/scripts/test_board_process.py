#!/usr/bin/env python3
"""The board process and its firmware child: killing the board (SIGKILL, no chance to clean up)
ends the firmware child at once, so that no orphaned firmware keeps writing the flash image, and a
new board then boots on the same image."""

import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import SLOW, Board, drive_write, new_drive, plain  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


def children(pid):
    """Live (not zombie) processes whose parent is pid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and fields[0] != "Z":
            found.append(int(name))
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class KilledBoard(unittest.TestCase):
    def test_firmware_ends_with_killed_board(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = new_drive(BUILD, tmp)
            drive_write(image, "/code.py", "print('busy')\nn = 0\nwhile True:\n    n += 1\n", tmp)
            b = Board(BUILD, tmp).start()
            try:
                b.expect("busy\r\n", timeout=20)
                firmware = children(b.proc.pid)
                self.assertEqual(len(firmware), 1, firmware)
                os.kill(b.proc.pid, signal.SIGKILL)
                b.proc.wait()
                deadline = time.time() + 5 * SLOW
                while alive(firmware[0]) and time.time() < deadline:
                    time.sleep(0.01)
                outlived = alive(firmware[0])
                if outlived:
                    os.kill(firmware[0], signal.SIGKILL)
                self.assertFalse(outlived, "the firmware outlived its board")
            finally:
                # Whatever happened, the board is gone for good (stop() leaves nothing behind).
                if b.proc.poll() is None:
                    b.proc.kill()
                b.stop()
            with Board(BUILD, tmp) as b2:
                self.assertIn("busy\r\n", plain(b2.expect("busy\r\n", timeout=20)))


if __name__ == "__main__":
    unittest.main()
