"""The board's test channel reaches the simulated devices inside the running firmware: lines the
board does not know itself are answered there, in order, across reboots, with long lines intact."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import Board, BoardError, DriveTestCase  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


class DeviceChannel(DriveTestCase):
    BUILD = BUILD

    def test_forwarded_lines_answered_in_order_and_after_reset(self):
        with Board(BUILD, self.dir).start() as b:
            self.assertIn("devices", b.control("devices").split())
            with self.assertRaisesRegex(BoardError, "unknown command"):
                b.control("no-such-device 1 2")
            # Several lines on one connection, one of them long: each answered, in order.
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(10)
            s.connect(b.control_path)
            s.sendall(b"devices\nbogus " + b"x" * 50000 + b"\ndevices\nboots\n")
            data = b""
            while data.count(b"\n") < 4:
                chunk = s.recv(65536)
                self.assertTrue(chunk)
                data += chunk
            s.close()
            lines = data.decode().splitlines()
            # "boots" is the board's own and may be answered ahead of the firmware's answers.
            self.assertEqual([l.split()[0] for l in lines if not l.startswith("ok 1")],
                             ["ok", "error", "ok"])
            self.assertIn("ok 1", lines)
            b.control("reset")
            self.assertIn("devices", b.control("devices").split())


if __name__ == "__main__":
    unittest.main()
