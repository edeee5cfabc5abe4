"""Bluetooth LE links and packet buffers on the booted board: the five-link table, central links,
the end of a run, and PacketBuffer merging, ring and release between runs."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ble_board  # noqa: E402
from ble_board import SETUP, BoardWithRadio  # noqa: E402
from ble_peer import DISCONNECTED  # noqa: E402

ble_board.BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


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


if __name__ == "__main__":
    unittest.main()
