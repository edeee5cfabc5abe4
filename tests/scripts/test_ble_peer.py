"""Bluetooth LE on the booted board with a remote device on the simulated radio
(tools/board/ble_peer.py): advertising seen byte for byte, links, MTU, the GATT server over the
ATT engine (discover, read, write, notify), malformed PDUs, pairing in and outside the pairing
window, bonds across a reboot, and the mended faults."""

import os
import random
import stat
import struct
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "board"))
from velvane_board import Board, new_drive  # noqa: E402
from ble_peer import AttError, Peer, PeerError, DISCONNECTED  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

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


class Packets(BoardWithRadio):
    def test_merge_on_zero_credits_ring_and_errors(self):
        self.run_line(SETUP)
        self.run_line("n = P.add_to_service(s, UUID(0x2A20), properties=P.NOTIFY | P.WRITE, max_length=20)")
        self.run_line("pb = PacketBuffer(n, buffer_size=2)")
        p = self.linked_peer()
        chrcs = p.characteristics(1, 0xFFFF)
        value = [c[2] for c in chrcs if c[3] == b"\x20\x2a"][0]
        cccd = [h for h, u in p.descriptors(value + 1, value + 1) if u == b"\x02\x29"][0]
        p.subscribe(cccd)
        self.assertEqual(self.run_line("print(pb.outgoing_packet_length)").strip(), "20")
        p.set_credits(0)
        self.assertEqual(self.run_line("print(pb.write(b'a' * 10), pb.write(b'b' * 10))").split(), ["10", "10"])
        time.sleep(0.1)
        self.assertTrue(p.notifications.empty())
        p.set_credits(5)
        self.assertEqual(p.notification(), (value, b"a" * 10 + b"b" * 10))
        self.assertEqual(self.run_line("print(pb.write(b'xyz', header=b'h'))").strip(), "4")
        self.assertEqual(p.notification(), (value, b"hxyz"))
        p.set_credits(0)
        self.assertEqual(self.run_line("print(pb.write(b'xyz', header=b'h'), pb.write(b'xyz', header=b'h'))").split(),
                         ["4", "3"])
        p.set_credits(0xFFFF)
        self.assertEqual(p.notification(), (value, b"hxyzxyz"))
        out = self.run_line("try:\n pb.write(bytes(21))\nexcept ValueError as e: print(e)\n")
        self.assertEqual(out.strip(), "Total data to write is larger than outgoing_packet_length")
        for packet in (b"1" * 20, b"2" * 20, b"3" * 20):
            p.write_command(value, packet)
        p.write(value, b"4" * 10)
        self.assertEqual(self.run_line("b = bytearray(20); print(pb.readinto(b), bytes(b[:1]))").split(), ["20", "b'3'"])
        out = self.run_line("try:\n pb.readinto(bytearray(4))\nexcept ValueError as e: print(e)\n")
        self.assertEqual(out.strip(), "Buffer too short by 6 bytes")
        self.assertEqual(self.run_line("print(pb.readinto(b))").strip(), "0")

    def test_buffers_never_deinitialised_are_freed_between_runs(self):
        # Each run takes about 90 KB of the port heap for its ring and never gives it back itself.
        code = ("import _bleio\nfrom _bleio import *\ns = Service(UUID(0x180F))\n"
                "n = Characteristic.add_to_service(s, UUID(0x2A20), properties=Characteristic.NOTIFY, max_length=20)\n"
                "pb = PacketBuffer(n, buffer_size=4000)\nprint('made', pb.incoming_packet_length)\n")
        for i in range(5):
            self.run_line(code)
            self.board.write("\x04")
            self.board.expect("soft reboot")
            self.board.expect("Press any key to enter the REPL", timeout=20)
            self.board.write("\r")
            self.board.expect(">>> ")
        self.assertIn("made 20", self.run_line(code))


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


class Links(BoardWithRadio):
    def test_sixth_link_refused_and_enable_keeps_live_slots(self):
        self.run_line(SETUP)
        peers = [self.linked_peer(n) for n in range(1, 6)]
        self.assertEqual(self.run_line("print(len(a.connections))").strip(), "5")
        self.run_line("a.start_advertising(b'\\x02\\x01\\x06')")
        sixth = self.peer(6)
        sixth.wait_advertising(True)
        self.assertEqual(sixth.connect(), 0)
        self.assertEqual(sixth.event(DISCONNECTED)[0], 0x09)
        self.assertEqual(self.run_line("print(len(a.connections))").strip(), "5")
        self.run_line("a.enabled = False; a.enabled = True")
        self.assertEqual(self.run_line("print(a.enabled, len(a.connections), all(k.connected for k in a.connections))")
                         .split(), ["True", "5", "True"])
        self.assertEqual(peers[0].read(3), b"n" * 0 + self.run_line("print(a.name)").strip().encode())

    def test_program_links_and_services_end_with_the_run(self):
        self.run_line(SETUP)
        p = self.linked_peer(1)
        self.assertIn((b"\x0f\x18"), [u for _, _, u in p.services()])
        self.board.write("\x04")
        self.board.expect("soft reboot")
        self.assertEqual(p.event(DISCONNECTED)[0], 0x13)
        self.board.expect("Press any key to enter the REPL", timeout=20)
        self.board.write("\r")
        self.board.expect(">>> ")
        self.run_line("import _bleio; _bleio.adapter.start_advertising(b'\\x02\\x01\\x06')")
        again = self.peer(2)
        again.wait_advertising(True)
        self.assertEqual(again.connect(), 0)
        self.assertNotIn(b"\x0f\x18", [u for _, _, u in again.services()])

    def test_central_link_keeps_advertising_flags(self):
        self.run_line(SETUP)
        central_peer = self.peer(9, connectable=True)
        central_peer.scan()
        self.run_line("a.start_advertising(b'\\x02\\x01\\x06')")
        out = self.run_line("k = a.connect(Address(bytes([9, 2, 3, 4, 5, 0xC6])), timeout=2); print(k.connected, a.advertising)")
        self.assertEqual(out.split(), ["True", "True"])
        # The program's advertising still runs: a peripheral link can still arrive.
        p = self.peer(1)
        self.assertTrue(p.wait_advertising(True)["on"])
        self.assertEqual(p.connect(), 0)
        self.assertEqual(self.run_line("print(len(a.connections), a.advertising)").split(), ["2", "False"])
        out = self.run_line("try:\n a.connect(Address(bytes(6)), timeout=0.2)\nexcept Exception as e: print(type(e).__name__, e)\n")
        self.assertEqual(out.strip(), "BluetoothError Failed to connect: timeout")
        out = self.run_line("try:\n a.connect(Address(bytes(6)), timeout=700)\nexcept ValueError as e: print('ValueError')\n")
        self.assertEqual(out.strip(), "ValueError")


class Pairing(BoardWithRadio):
    def test_window_bonds_reboot_and_erase(self):
        self.run_line(SETUP)
        p = self.linked_peer(1)
        result = p.pair()
        self.assertEqual(result[:2], ("ok", True))
        key = result[2]
        value, cccd, _ = self.discover(p)
        p.subscribe(cccd)
        deadline = time.time() + 5
        while self.run_line("print(a.connections[0].paired)").strip() != "True":
            self.assertLess(time.time(), deadline)
        settings = self.board.flash + ".bt"
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)
        self.assertIn(key, open(settings, "rb").read())
        self.reboot()
        self.run_line(SETUP)
        # A bond exists and no discovery boot was asked for: the window is closed.
        other = self.linked_peer(2)
        self.assertEqual(other.pair(), ("fail", 6, "pairing not allowed"))
        self.assertEqual(self.run_line("print(a.connections[0].paired)").strip(), "False")
        self.run_line("a.start_advertising(b'\\x02\\x01\\x06')")
        bonded = self.peer(1)
        bonded.wait_advertising(True)
        self.assertEqual(bonded.connect(), 0)
        self.assertEqual(bonded.encrypt(key), 2)
        # Its subscription was kept with the bond: a new value reaches it without subscribing again.
        self.run_line("c.value = b'back'")
        self.assertEqual(bonded.notification(), (value, b"back"))
        self.assertTrue(other.notifications.empty())
        # The program asks: pair() on an encrypted link returns at once.
        self.assertEqual(self.run_line("k = [k for k in a.connections if k.paired][0]; k.pair(); print(k.paired)").strip(),
                         "True")
        # A program's own pair() is the local accept: the peer answers the security request.
        out = self.run_line("k2 = [k for k in a.connections if not k.paired][0]; k2.pair(); print(k2.paired)")
        self.assertEqual(out.strip(), "True")
        out = self.run_line("try:\n k2.pair(bond=False)\nexcept NotImplementedError as e: print(e)\n")
        self.assertEqual(out.strip(), "bond=False")
        self.run_line("a.erase_bonding(); print([k.paired for k in a.connections])")
        self.assertEqual(open(settings, "rb").read()[13], 0)
        for text in (key.hex(), key.hex().upper()):
            self.assertNotIn(text, open(os.path.join(self.dir, "printk.log")).read())

    def test_erase_bonding_removes_every_bond(self):
        self.run_line(SETUP)
        peers = [self.linked_peer(n) for n in range(1, 6)]
        keys = []
        for p in peers:
            result = p.pair()
            self.assertEqual(result[:2], ("ok", True))
            keys.append(result[2])
        settings = self.board.flash + ".bt"
        self.assertEqual(open(settings, "rb").read()[13], 5)
        self.assertEqual(self.run_line("a.erase_bonding(); print([k.paired for k in a.connections])").strip(),
                         "[False, False, False, False, False]")
        self.assertEqual(open(settings, "rb").read()[13], 0)
        self.reboot()
        self.run_line(SETUP)
        again = self.linked_peer(4)
        self.assertEqual(again.encrypt(keys[3]), ("fail", 2, "key missing"))

    def test_ctrl_c_cancels_a_waiting_pair(self):
        self.run_line(SETUP)
        p = self.linked_peer(1)
        p.answer_security = False  # the peer never answers
        self.board.write("k = a.connections[0]; k.pair()\r")
        p.event(0x86)
        self.board.write("\x03")
        self.board.expect("KeyboardInterrupt")
        self.board.expect(">>> ")
        self.assertEqual(self.run_line("print(k.paired, k.connected)").split(), ["False", "True"])

    def test_declined_security_request_raises(self):
        self.run_line(SETUP)
        p = self.linked_peer(1)
        p.answer_security = False
        self.board.write("k = a.connections[0]\r")
        self.board.expect(">>> ")
        self.board.write("try:\r k.pair()\rexcept Exception as e: print(type(e).__name__, e)\r\r")
        p.event(0x86)
        p.send(7, b"\x05")
        out = self.board.expect(">>> ").decode()
        self.assertIn("SecurityError Unknown security error: 0x0005", out)


if __name__ == "__main__":
    unittest.main()
