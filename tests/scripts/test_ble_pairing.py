"""Bluetooth LE pairing on the booted board: the pairing window, bonds and their client
configurations across a reboot, erasing every bond, refused and cancelled pairing, and the
permissions of values against the link."""

import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ble_board  # noqa: E402
from ble_board import SETUP, BoardWithRadio  # noqa: E402
from ble_peer import AttError  # noqa: E402

ble_board.BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


class Pairing(BoardWithRadio):
    def test_window_bonds_reboot_and_erase(self):
        self.run_line(SETUP)
        p = self.linked_peer(1)
        result = p.pair()
        self.assertEqual(result[:2], ("ok", True))
        key = result[2]
        value, cccd, _ = self.discover(p)
        p.subscribe(cccd)
        identity = p.scan()["address"]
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
        self.assertEqual(other.scan()["address"], identity)  # the identity is kept with the bonds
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
        texts = {5: "SecurityError Unknown security error: 0x0005",
                 9: "SecurityError Unspecified issue. The pairing request on the other device may have been "
                    "declined or ignored."}
        for reason, text in texts.items():
            self.board.write("try:\r k.pair()\rexcept Exception as e: print(type(e).__name__, e)\r\r")
            p.event(0x86)
            p.send(7, bytes([reason]))
            out = self.board.expect(">>> ").decode()
            self.assertIn(text, out)
        self.assertEqual(self.run_line("print(k.paired, k.connected)").split(), ["False", "True"])


class Permissions(BoardWithRadio):
    def test_security_modes_against_the_link(self):
        self.run_line(SETUP)
        self.run_line("A = Attribute; mk = lambda u, **kw: P.add_to_service(s, UUID(u), initial_value=b'v', **kw)")
        self.run_line("e = mk(0x2B01, properties=P.READ | P.WRITE | P.NOTIFY, read_perm=A.ENCRYPT_NO_MITM, "
                      "write_perm=A.ENCRYPT_NO_MITM)")
        self.run_line("m = mk(0x2B02, properties=P.READ | P.WRITE, read_perm=A.ENCRYPT_WITH_MITM, "
                      "write_perm=A.LESC_ENCRYPT_WITH_MITM)")
        self.run_line("x = mk(0x2B03, properties=P.READ | P.WRITE, read_perm=A.NO_ACCESS, write_perm=A.SIGNED_NO_MITM)")
        self.run_line("w = mk(0x2B04, properties=P.WRITE)")
        p = self.linked_peer()
        handles = {c[3]: c[2] for c in p.characteristics(1, 0xFFFF)}
        enc, mitm, none, write_only = (handles[bytes([n, 0x2B])] for n in (1, 2, 3, 4))
        enc_cccd = [h for h, u in p.descriptors(enc + 1, enc + 1) if u == b"\x02\x29"][0]

        def code(f):
            try:
                f()
            except AttError as e:
                return e.code
            return 0
        before = [code(lambda: p.read(enc)), code(lambda: p.write(enc, b"z")), code(lambda: p.subscribe(enc_cccd)),
                  code(lambda: p.read(mitm)), code(lambda: p.write(mitm, b"z")), code(lambda: p.read(none)),
                  code(lambda: p.write(none, b"z")), code(lambda: p.read(write_only)), code(lambda: p.write(write_only, b"q"))]
        self.assertEqual(before, [0x0F, 0x0F, 0x0F, 0x05, 0x05, 0x02, 0x03, 0x02, 0])
        self.assertEqual(p.pair()[0], "ok")
        after = [code(lambda: p.read(enc)), code(lambda: p.write(enc, b"z")), code(lambda: p.subscribe(enc_cccd)),
                 code(lambda: p.read(mitm))]
        self.assertEqual(after, [0, 0, 0, 0x05])  # this host never makes an authenticated link
        self.assertEqual(p.read(enc), b"z")
        self.assertEqual(self.run_line("print(bytes(w.value))").strip(), "b'q'")


if __name__ == "__main__":
    unittest.main()
