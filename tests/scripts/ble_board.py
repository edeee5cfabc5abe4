"""The booted board with a remote device on its simulated radio (tools/board/ble_peer.py), for the
Bluetooth tests: a fresh drive, the board at the REPL, peers, and a program's battery service."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "board"))
from velvane_board import Board, new_drive  # noqa: E402
from ble_peer import Peer  # noqa: E402

BUILD = "build"  # set by each test script from its command line

SETUP = ["import _bleio; from _bleio import *; a = _bleio.adapter; s = Service(UUID(0x180F))",
         "P = Characteristic; props = P.READ | P.WRITE | P.NOTIFY",
         "c = P.add_to_service(s, UUID(0x2A19), properties=props, max_length=5, initial_value=b'hello', "
         "user_description='level')"]


class BoardWithRadio(unittest.TestCase):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        new_drive(BUILD, self.dir, settings=self.SETTINGS)
        self.board = Board(BUILD, self.dir, radio=True).start()
        self.board.expect("Press any key to enter the REPL", timeout=20)
        self.board.write("\r")
        self.board.expect(">>> ")
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.board.stop()
        self.tmp.cleanup()

    def run_line(self, line):
        if isinstance(line, list):
            return "".join(self.run_line(one) for one in line)
        if "\n" in line:
            line = "exec(%r)" % line  # one line at the prompt
        return self.board.repl_exec(line).decode().replace("\r\n", "\n")

    def peer(self, n=1, **kw):
        p = Peer(self.board.radio_path, address=bytes([n, 2, 3, 4, 5, 0xC6]), **kw)
        self.peers.append(p)
        return p

    def reboot(self):
        for p in self.peers:
            p.close()
        self.peers = []
        self.board.control("reset")
        self.board.expect("Press any key to enter the REPL", timeout=20)
        self.board.write("\r")
        self.board.expect(">>> ")

    def linked_peer(self, n=1):
        """A peer connected to the program's advertising, with its MTU exchanged."""
        self.assertEqual(self.run_line("a.start_advertising(b'\\x02\\x01\\x06')"), "")
        p = self.peer(n)
        p.wait_advertising(True)
        self.assertEqual(p.connect(), 0)
        p.event("mtu")
        return p


    def discover(self, p):
        services = p.services()
        battery = [s for s in services if s[2] == b"\x0f\x18"]
        self.assertEqual(len(battery), 1, services)
        start, end, _ = battery[0]
        chrcs = p.characteristics(start, end)
        self.assertEqual([(c[1], c[3]) for c in chrcs], [(0x1A, b"\x19\x2a")])
        value = chrcs[0][2]
        descs = dict((u, h) for h, u in p.descriptors(value + 1, end))
        return value, descs[b"\x02\x29"], descs[b"\x01\x29"]

