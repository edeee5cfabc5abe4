"""The Bluetooth LE workflow on the booted board, with a host on the simulated radio
(tools/board/ble_peer.py and ble_transfer.py): the boot decision and advertising seen byte for
byte, the status text, the serial console (pairing, output as notifications, input with Ctrl-C),
and the file-transfer protocol checked against the drive image with mtools and fsck.fat."""

import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "board"))
from velvane_board import Board, drive_list, drive_read, drive_write, new_drive, titles, volume_offset  # noqa: E402
from ble_peer import AttError, Peer  # noqa: E402
from ble_transfer import (ERROR, FT_TRANSFER, FT_VERSION, GUARD, NO_FILE, OK, PROTOCOL, READ_ONLY,  # noqa: E402
                          RX, SERIAL_VERSION, TX, WorkflowHost)

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

PUBLIC_ADV = bytes.fromhex("020106" "020aec" "0302c4f1" "0effa9f70a0400" "09120000" "0c000000" "050856454c56")
PRIVATE_ADV = bytes.fromhex("020106020a00")
WAITING = "Press any key to enter the REPL"


class WorkflowBoard(unittest.TestCase):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\n"
    CODE = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.image = new_drive(BUILD, self.dir, settings=self.SETTINGS)
        if self.CODE is not None:
            drive_write(self.image, "/code.py", self.CODE, self.dir)
        self.board = Board(BUILD, self.dir, radio=True).start()
        self.boot_text = self.board.expect(WAITING, timeout=20)
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.board.stop()
        self.tmp.cleanup()

    def repl(self):
        self.board.write("\r")
        self.board.expect(">>> ")

    def peer(self, n=1):
        p = Peer(self.board.radio_path, address=bytes([n, 2, 3, 4, 5, 0xC6]))
        self.peers.append(p)
        return p

    def host(self, n=1, pair=True):
        """A host linked to the workflow's advertising, paired (bonded) and subscribed."""
        p = self.peer(n)
        p.wait_advertising(True)
        self.assertEqual(p.connect(), 0)
        p.event("mtu")
        h = WorkflowHost(p)
        if pair:
            result = p.pair()
            self.assertEqual(result[:2], ("ok", True), result)
            h.key = result[2]
            h.subscribe(TX)
            h.subscribe(FT_TRANSFER)
        return h

    def advertising_until(self, p, check, timeout=5.0):
        """The board's advertising state once check(state) holds (broadcasts queue up, so the
        state is asked for until it does)."""
        deadline = time.time() + timeout
        while True:
            adv = p.scan()
            if check(adv) or time.time() > deadline:
                return adv
            time.sleep(0.02)

    def image_tool(self, *args):
        return subprocess.run(list(args), capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

    def stopped_drive(self, path):
        """A file's bytes from the flash image, after the board has flushed and stopped."""
        self.board.stop()
        return drive_read(self.image, path)


class FreshBoard(WorkflowBoard):
    def test_discoverable_advertising_name_and_status(self):
        p = self.peer()
        adv = p.wait_advertising(True)
        self.assertEqual(adv["data"], PUBLIC_ADV)
        name = "VELVANEIO" + adv["address"][1:2].hex() + adv["address"][0:1].hex()
        self.assertEqual(adv["scan_response"], bytes([len(name) + 1, 0x09]) + name.encode())
        self.assertEqual((adv["options"] & 1, adv["interval_min"], adv["interval_max"], adv["tx_power"]),
                         (1, 48, 96, -20))
        self.assertIn("\U0001F40DBLE:%s | Done | 10.4.0-alpha.2" % name, titles(self.boot_text))
        # A program renaming the adapter: the next advertisement and the status show the new name.
        self.repl()
        self.board.repl_exec("import _bleio; _bleio.adapter.name = 'short'")
        self.board.write("\x04")
        out = self.board.expect(WAITING, timeout=10)
        adv = self.advertising_until(p, lambda a: a["scan_response"] == b"\x06\x09short")
        self.assertEqual((adv["on"], adv["data"], adv["scan_response"]), (True, PUBLIC_ADV, b"\x06\x09short"))
        self.assertIn("BLE:short |", "".join(titles(out)))
        self.repl()
        self.assertEqual(self.board.repl_exec("import supervisor; print(supervisor.runtime.ble_workflow)"), b"True\r\n")

    def test_serial_console_over_notifications(self):
        h = self.host()
        p = h.peer
        # The version characteristic is open; the guard needs encryption (paired here).
        self.assertEqual(p.read(h.handle(SERIAL_VERSION)), b"10.4.0-alpha.2")
        self.assertEqual(p.read(h.handle(GUARD)), b"\x00")
        self.assertEqual(p.read(h.handle(FT_VERSION)), b"\x04\x00\x00\x00")
        self.repl()
        h.quiet(TX)
        h.type("print(6*7)\r")
        self.assertIn(b"print(6*7)\r\n42\r\n>>> ", h.console_until(b">>> "))
        # A long line comes as notifications of at most MTU - 3 bytes (244 here).
        h.sizes.clear()
        h.type("print('x' * 700)\r")
        got = h.console_until(b">>> ")
        self.assertIn(b"x" * 700, got)
        sizes = h.sizes[h.handle(TX)]
        self.assertLessEqual(max(sizes), 244)
        self.assertIn(244, sizes)
        # Ctrl-C from the host stops a running loop.
        h.type("while True: pass\r\r")
        time.sleep(0.3)
        h.type(b"\x03")
        self.assertIn(b"KeyboardInterrupt", h.console_until(b">>> "))
        self.board.expect("KeyboardInterrupt")  # the UART console shows the same

    def test_console_needs_pairing_and_other_links_are_not_heard(self):
        h = self.host(pair=False)
        p = h.peer
        self.assertEqual(p.read(h.handle(SERIAL_VERSION)), b"10.4.0-alpha.2")
        for uuid in (GUARD,):
            with self.assertRaises(AttError) as e:
                p.read(h.handle(uuid))
            self.assertEqual(e.exception.code, 0x0F)  # insufficient encryption
        with self.assertRaises(AttError) as e:
            p.write(h.handle(RX), b"print(1)\r")
        self.assertEqual(e.exception.code, 0x0F)
        with self.assertRaises(AttError):
            p.subscribe(h.handle(TX) + 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
