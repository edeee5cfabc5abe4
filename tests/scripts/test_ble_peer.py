"""Bluetooth LE on the booted board with a remote device on the simulated radio: advertising
seen byte for byte, the name, the GATT server over the ATT engine (discover, read, write,
notify), malformed and random PDUs, and a device that floods the board."""

import os
import random
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ble_board  # noqa: E402
from ble_board import SETUP, BoardWithRadio  # noqa: E402
from ble_peer import AttError  # noqa: E402

ble_board.BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


class Advertising(BoardWithRadio):
    def test_data_seen_byte_for_byte_and_errors(self):
        self.run_line(SETUP)
        p = self.peer()
        self.assertFalse(p.scan()["on"])
        self.run_line("a.start_advertising(b'\\x02\\x01\\x06')")
        adv = p.wait_advertising(True)
        self.assertEqual(adv["data"], b"\x02\x01\x06")
        self.assertEqual((adv["options"], adv["interval_min"], adv["interval_max"]), (3, 48, 96))
        self.assertEqual(adv["scan_response"], b"")
        addr = self.run_line("print(a.address.address_bytes.hex(), a.advertising, a.address.type)").split()
        self.assertEqual(addr, [adv["address"].hex(), "True", "1"])  # random static
        self.assertEqual(adv["address"][5] & 0xC0, 0xC0)
        out = self.run_line("try:\n a.start_advertising(b'\\x02\\x01\\x06')\nexcept OSError as e: print('OSError')\n")
        self.assertIn("OSError", out)
        self.run_line("a.stop_advertising()")
        self.assertFalse(p.wait_advertising(False)["on"])
        self.run_line("a.start_advertising(b'\\x02\\x01\\x06\\x00\\x00', scan_response=b'\\x03\\x09ab', "
                      "connectable=False, tx_power=-8)")
        adv = p.wait_advertising(True)
        self.assertEqual((adv["data"], adv["scan_response"]), (b"\x02\x01\x06", b"\x03\x09ab"))
        self.assertEqual((adv["options"], adv["interval_min"], adv["interval_max"], adv["tx_power"]),
                         (0x200, 160, 240, -8))
        self.run_line("a.stop_advertising()")
        cases = [
            ("b''", "ValueError Invalid advertising data"),
            ("b'\\x05\\x01\\x06'", "ValueError Invalid advertising data"),
            ("bytes(32)", "ValueError Data too large for advertisement packet"),
            ("bytes(32), scan_response=b'\\x02\\x01\\x06'",
             "BluetoothError Cannot have scan responses for extended, connectable advertisements."),
            ("b'\\x02\\x01\\x06', timeout=5", "NotImplementedError "),
            ("b'\\x02\\x01\\x06', interval=0.01", "ValueError interval must be in range 0.02-10.24"),
            ("b'\\x02\\x01\\x06', timeout=-1", "ValueError timeout must be >= 0"),
            ("b'\\x02\\x01\\x06', connectable=False, directed_to=a.address",
             "BluetoothError Only connectable advertisements can be directed"),
            ("3", "TypeError object with buffer protocol required"),
        ]
        for args, want in cases:
            out = self.run_line("try:\n a.start_advertising(%s)\nexcept Exception as e: print(type(e).__name__, e)\n"
                                % args)
            self.assertEqual(out.strip(), want.strip(), args)
        self.assertIn("VELVANEIO" + adv["address"][1:2].hex() + adv["address"][0:1].hex(),
                      self.run_line("print(a.name)"))
        self.run_line("a.name = 'n' * 40")
        self.assertEqual(self.run_line("print(len(a.name))").strip(), "28")


class NamedBoard(BoardWithRadio):
    SETTINGS = 'VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\nVELVANEIO_BLE_NAME = "bench-board"\n'

    def test_name_from_settings(self):
        self.run_line("import _bleio")
        self.assertEqual(self.run_line("print(_bleio.adapter.name)").strip(), "bench-board")
        p = self.peer()
        p.scan()
        # The GAP service's device name (handle 3) is the adapter's name.
        self.assertEqual(p.connect(), 0x3E)  # not advertising: nobody answers
        self.run_line("_bleio.adapter.start_advertising(b'\\x02\\x01\\x06')")
        p.wait_advertising(True)
        self.assertEqual(p.connect(), 0)
        self.assertEqual(p.read(3), b"bench-board")


class Gatt(BoardWithRadio):
    def test_discover_read_write_notify(self):
        self.run_line(SETUP)
        p = self.linked_peer()
        self.assertEqual(p.exchange_mtu(100), 251)
        self.assertEqual(self.run_line("print(a.connected, len(a.connections), a.advertising)").split(),
                         ["True", "1", "False"])
        self.assertEqual(self.run_line("k = a.connections[0]; print(k.connected, k.paired, k.max_packet_length)").split(),
                         ["True", "False", "97"])
        value, cccd, cud = self.discover(p)
        self.assertEqual(p.read(value), b"hello")
        self.assertEqual(p.read(value, 3), b"lo")
        self.assertEqual(p.read(cud), b"level")
        p.write(value, b"HI")
        self.assertEqual(self.run_line("print(c.value)").strip(), "bytearray(b'HIllo')")
        with self.assertRaises(AttError) as e:
            p.write(value, b"123456")
        self.assertEqual(e.exception.code, 0x07)
        self.assertEqual(p.read(cccd), b"\x00\x00")
        p.subscribe(cccd)
        self.assertEqual(p.read(cccd), b"\x01\x00")
        self.run_line("for i in range(5): c.value = bytes([48 + i])\n")
        got = [p.notification() for _ in range(5)]
        self.assertEqual(got, [(value, bytes([48 + i])) for i in range(5)])
        self.assertEqual(self.run_line("print(a.connections is a.connections)").strip(), "True")
        p.disconnect()
        deadline = time.time() + 5
        while self.run_line("print(k.connected, a.connected)").split() != ["False", "False"]:
            self.assertLess(time.time(), deadline)
        out = self.run_line("try:\n k.max_packet_length\nexcept ConnectionError as e: print(e)\n")
        self.assertIn("Connection has been disconnected", out)
        self.assertEqual(self.run_line("k.disconnect()"), "")
        # Without a bond the subscription ended with the link.
        again = self.linked_peer(1)
        self.run_line("c.value = b'z'")
        self.assertEqual(again.read(value), b"z")
        self.assertTrue(again.notifications.empty())

    def test_malformed_pdus_answered_and_random_pdus_never_crash(self):
        self.run_line(SETUP)
        p = self.linked_peer()
        value, _, _ = self.discover(p)
        cases = [
            (b"\x0a\x01", 0x04),                       # short read
            (b"\x0a\xff\xff", 0x01),                   # no such handle
            (b"\x0a\x00\x00", 0x01),                   # handle 0
            (b"\x30\x00", 0x06),                       # unknown request
            (b"\x04\x05\x00\x01\x00", 0x01),           # start above end
            (b"\x10\x01\x00\xff\xff\x03\x28", 0x10),   # group type that is no service
            (b"\x08\x01\x00\xff\xff\x03", 0x04),       # 1-byte type
            (b"\x12\x01\x00xx", 0x03),                 # write to a service declaration
        ]
        for pdu, code in cases:
            with self.assertRaises(AttError, msg=pdu) as e:
                p.request(pdu)
            self.assertEqual(e.exception.code, code, pdu)
        rng = random.Random(23)
        ops = [0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x10, 0x12, 0x52, 0x1E, 0x20, 0x16, 0x18, 0xD2, 0x03, 0x01]
        for _ in range(1500):
            op = rng.choice(ops) if rng.random() < 0.8 else rng.randrange(256)
            body = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 24)))
            if rng.random() < 0.5 and len(body) >= 4:
                body = struct.pack("<HH", rng.randrange(0, 40), rng.randrange(0, 40)) + body[4:]
            p.send(4, bytes([op]) + body)
        while not p.responses.empty() or not p.notifications.empty():
            p.responses.queue.clear()
            p.notifications.queue.clear()
            time.sleep(0.2)
        self.assertEqual(p.read(value)[:2], p.read(value)[:2])
        self.assertEqual(self.run_line("print(a.connected)").strip(), "True")


class Flood(BoardWithRadio):
    def test_a_device_that_never_reads_is_cut_off(self):
        import socket
        self.run_line(SETUP)
        self.run_line("a.start_advertising(b'\\x02\\x01\\x06')")
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.connect(self.board.radio_path)
        frame = lambda kind, payload: struct.pack("<BH", kind, len(payload)) + payload
        raw.sendall(frame(1, bytes([7, 7, 7, 7, 7, 0xC7, 1, 0])) + frame(2, b""))
        raw.settimeout(1)
        read = frame(4, b"\x0a\x03\x00") * 1000
        try:
            for _ in range(400):  # far more answers than the socket holds unread
                raw.sendall(read)
        except OSError:
            pass  # the board stopped taking frames, or cut the device off
        # The device stays connected and still reads nothing: the board serves others meanwhile.
        p = self.linked_peer(2)
        self.assertEqual(p.read(3), self.run_line("print(a.name)").strip().encode())
        raw.close()


if __name__ == "__main__":
    unittest.main()
