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
from ble_peer import AttError, GattServer, Peer  # noqa: E402
from ble_transfer import (ERROR, FT_TRANSFER, FT_VERSION, GUARD, NO_FILE, OK, PROTOCOL, READ_ONLY,  # noqa: E402
                          RX, SERIAL_VERSION, TX, WorkflowHost)

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

PUBLIC_ADV = bytes.fromhex("020106" "020aec" "0302c4f1" "0effa9f70a0400" "09120000" "0c000000" "050856454c56")
PRIVATE_ADV = bytes.fromhex("020106020a00")
WAITING = "Press any key to enter the REPL"


class WorkflowBoard(unittest.TestCase):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\n"
    CODE = None
    READY = WAITING  # what the console shows once the board is up

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.image = new_drive(BUILD, self.dir, settings=self.SETTINGS)
        if self.CODE is not None:
            drive_write(self.image, "/code.py", self.CODE, self.dir)
        self.board = Board(BUILD, self.dir, radio=True).start()
        self.boot_text = self.board.expect(self.READY, timeout=20)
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

    def py(self, line):
        """Runs a line (or a block) at the REPL; its output, stripped."""
        if "\n" in line:
            line = "exec(%r)" % line
        return self.board.repl_exec(line).decode().replace("\r\n", "\n").strip()

    def advertising_until(self, p, check, timeout=5.0):
        """The board's advertising state once check(state) holds (broadcasts queue up, so the
        state is asked for until it does)."""
        deadline = time.time() + timeout
        while True:
            while not p.events.empty():
                p.events.get_nowait()  # earlier broadcasts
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

    def test_program_links_are_not_served(self):
        self.repl()
        self.board.repl_exec("import _bleio; _bleio.adapter.start_advertising(b'\\x02\\x01\\x06')")
        p = self.peer(7)
        self.advertising_until(p, lambda a: a["on"] and a["data"] == b"\x02\x01\x06")
        self.assertEqual(p.connect(), 0)
        p.event("mtu")
        self.assertEqual(p.pair()[:2], ("ok", True))  # bonded and encrypted, but the program's link
        h = WorkflowHost(p)
        h.subscribe(TX)
        h.subscribe(FT_TRANSFER)
        h.type("print(123*3)\r")
        h.send(struct.pack("<BBH", 0x50, 0, 1) + b"/")
        time.sleep(0.5)
        self.assertNotIn(b"369", self.board.settle())
        self.assertEqual(h.quiet(FT_TRANSFER), b"")
        self.assertNotIn(b"369", h.quiet(TX))


class Bonds(WorkflowBoard):
    def reboot(self, wait_between=None):
        for p in self.peers:
            p.close()
        self.peers = []
        self.board.control("reset")
        if wait_between is not None:
            time.sleep(wait_between)  # inside the next boot's LED window
            self.board.control("reset")
        return self.board.expect(WAITING, timeout=20)

    def test_bonded_board_advertises_privately_for_its_host_only(self):
        h = self.host()
        key = h.key
        text = self.reboot()
        p = self.peer(1)
        adv = self.advertising_until(p, lambda a: a["on"] and a["data"] == PRIVATE_ADV)
        self.assertEqual((adv["data"], adv["scan_response"], adv["tx_power"]), (PRIVATE_ADV, b"", 0))
        self.assertIn("BLE:Reconnecting |", "".join(titles(text)))
        # A stranger gets a link but no bond, and the console does not hear it.
        stranger = self.peer(2)
        self.assertEqual(stranger.connect(), 0)
        stranger.event("mtu")
        self.assertEqual(stranger.pair()[0], "fail")
        sh = WorkflowHost(stranger)
        with self.assertRaises(AttError):
            stranger.write(sh.handle(RX), b"print(1)\r")
        stranger.disconnect()
        # The bonded host comes back encrypted and uses the console.
        self.advertising_until(p, lambda a: a["on"])
        self.assertEqual(p.connect(), 0)
        p.event("mtu")
        self.assertEqual(p.encrypt(key), 2)
        back = WorkflowHost(p)
        back.subscribe(TX)
        self.repl()
        back.quiet(TX)
        back.type("print(6*7)\r")
        self.assertIn(b"42\r\n", back.console_until(b">>> "))

    def test_reset_during_the_window_asks_for_discovery(self):
        self.host()
        self.reboot()
        p = self.peer(3)
        self.assertEqual(self.advertising_until(p, lambda a: a["on"])["data"], PRIVATE_ADV)
        text = self.reboot(wait_between=0.4)
        p = self.peer(3)
        adv = self.advertising_until(p, lambda a: a["on"] and a["data"] == PUBLIC_ADV)
        self.assertEqual(adv["data"], PUBLIC_ADV)  # the bonds were erased: discoverable again
        self.assertRegex("".join(titles(text)), "BLE:VELVANEIO[0-9a-f]{4} \\|")

    def test_boot_button_in_the_window(self):
        self.host()
        # Held from before the boot: it counts only once released and pressed again.
        self.board.control("button 0")
        self.reboot()
        self.board.control("button 1")
        p = self.peer(5)
        self.assertEqual(self.advertising_until(p, lambda a: a["on"])["data"], PRIVATE_ADV)
        p.close()
        self.peers.remove(p)
        # Pressed during the window: discovery, the bonds erased.
        self.board.control("reset")
        time.sleep(0.3)
        self.board.control("button 0")
        time.sleep(0.1)
        self.board.control("button 1")
        self.board.expect(WAITING, timeout=20)
        p = self.peer(5)
        self.assertEqual(self.advertising_until(p, lambda a: a["on"] and a["data"] == PUBLIC_ADV)["data"],
                         PUBLIC_ADV)


class WorkflowOff(WorkflowBoard):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n"

    def test_no_window_no_advertising(self):
        self.assertIn("BLE:Off |", "".join(titles(self.boot_text)))
        self.repl()
        self.assertEqual(self.board.repl_exec("import supervisor; print(supervisor.runtime.ble_workflow)"),
                         b"False\r\n")
        self.assertEqual(self.board.repl_exec("import _bleio; print(_bleio.adapter.advertising)"), b"False\r\n")
        p = self.peer()
        self.assertFalse(p.scan()["on"])


class Scanning(WorkflowBoard):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n"

    def scan_while(self, line, send, settle=0.3):
        """Types a line that scans, lets the peers advertise meanwhile, returns its output."""
        self.board.write(line + "\r")
        self.board.expect(line + "\r\n")
        time.sleep(settle)
        send()
        return self.board.expect(">>> ", timeout=10)[:-4].decode().replace("\r\n", "\n")

    def test_prefixes_rssi_and_entries(self):
        self.repl()
        self.board.repl_exec("import _bleio; a = _bleio.adapter")
        p1, p2, p3 = self.peer(1), self.peer(2), self.peer(3)
        file_transfer = bytes.fromhex("020106" "0302c4f1")
        battery = bytes.fromhex("020106" "03020f18")

        def send():
            p1.advertise(file_transfer, rssi=-40)
            p2.advertise(battery, rssi=-40)
            p3.advertise(file_transfer, rssi=-81)  # below the default minimum
            p1.advertise(bytes.fromhex("0409414243") + file_transfer[3:], rssi=-45, connectable=False,
                         scan_response=True)
        out = self.scan_while("r = a.start_scan(prefixes=bytes([2, 2, 0xc4]), timeout=1); "
                              "e = list(r); print([(x.address.address_bytes.hex(), x.address.type, x.rssi, "
                              "x.connectable, x.scan_response, x.advertisement_bytes.hex()) for x in e])", send)
        self.assertEqual(out.strip(), str([
            ("0102030405c6", 0, -40, True, False, file_transfer.hex()),
            ("0102030405c6", 0, -45, False, True, "0409414243" + file_transfer[3:].hex())]))
        # Without prefixes everything at or above the minimum RSSI comes (each device's in its order;
        # the devices' sockets race each other).
        out = self.scan_while("r = a.start_scan(timeout=0.5, minimum_rssi=-90); "
                              "print(sorted(x.address.address_bytes[0] for x in r))", send)
        self.assertEqual(out.strip(), "[1, 1, 2, 3]")
        # matches(): all or any of several prefixes, and a prefix longer than every structure.
        checks = self.board.repl_exec(
            "x = e[0]; print(x.matches(b'\\x03\\x02\\xc4\\xf1\\x02\\x01\\x06'), "
            "x.matches(b'\\x02\\x02\\xc4\\x02\\x02\\x0f'), "
            "x.matches(b'\\x02\\x02\\xc4\\x02\\x02\\x0f', match_all=False), "
            "x.matches(b'\\x05\\x02\\xc4\\xf1\\x00\\x00'), x.matches(b''))")
        self.assertEqual(checks.decode().strip(), "True False True False True")

    def test_stop_scan_and_argument_errors(self):
        self.repl()
        self.board.repl_exec("import _bleio; a = _bleio.adapter")
        p = self.peer(4)
        out = self.scan_while("r = a.start_scan(); it = iter(r); print(next(it).rssi)",
                              lambda: p.advertise(b"\x02\x01\x06", rssi=-20))
        self.assertEqual(out.strip(), "-20")
        self.assertEqual(self.board.repl_exec("a.stop_scan(); print(list(r))").decode().strip(), "[]")
        cases = [
            ("interval=0.002", "ValueError interval must be in range 0.0025-40.959375"),
            ("window=0.2", "ValueError window must be <= interval"),
            ("timeout=0.05", "ValueError non-zero timeout must be >= interval"),
            ("timeout=-1", "ValueError timeout must be >= 0"),
            ("buffer_size=0", "ValueError buffer_size must be >= 1"),
        ]
        for args, want in cases:
            got = self.board.repl_exec("exec(\"try:\\n a.start_scan(%s)\\nexcept Exception as e: "
                                       "print(type(e).__name__, e)\")" % args.replace("'", "\\'"))
            self.assertEqual(got.decode().strip(), want, args)


class CharacteristicBuffers(WorkflowBoard):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n"

    def test_stream_of_written_values(self):
        self.repl()
        self.py("import _bleio, select; from _bleio import *; a = _bleio.adapter; s = Service(UUID(0x1234))")
        self.py("P = Characteristic; c = P.add_to_service(s, UUID(0x2345), properties=P.WRITE | "
                "P.WRITE_NO_RESPONSE, max_length=20)")
        self.py("b = CharacteristicBuffer(c, timeout=0.2, buffer_size=8)")
        self.py("a.start_advertising(b'\\x02\\x01\\x06')")
        p = self.peer()
        p.wait_advertising(True)
        self.assertEqual(p.connect(), 0)
        p.event("mtu")
        chars = [c for st, en, _ in p.services() for c in p.characteristics(st, en)]
        handle = [v for _d, _p, v, u in chars if u == b"\x45\x23"][0]
        self.assertEqual(self.py("pl = select.poll(); pl.register(b); print(b.in_waiting, len(pl.poll(0)))"), "0 0")
        p.write(handle, b"hello")
        self.assertEqual(self.py("print(b.in_waiting, b.read(5))"), "5 b'hello'")
        # What does not fit is dropped (the newest bytes); a short read waits its time-out.
        p.write(handle, b"0123456789ab")
        self.assertEqual(self.py("print(b.in_waiting, b.read(20))"), "8 b'01234567'")
        p.write_command(handle, b"ab\ncd")
        time.sleep(0.1)
        self.assertEqual(self.py("print(b.readline(), b.in_waiting)"), "b'ab\\n' 2")
        self.assertEqual(self.py("print(len(pl.poll(0)))"), "1")
        self.assertEqual(self.py("b.reset_input_buffer(); print(b.in_waiting, len(pl.poll(0)))"), "0 0")
        cases = [
            ("b.write(b'x')", "NotImplementedError CharacteristicBuffer writing not provided"),
            ("CharacteristicBuffer(5)", "TypeError characteristic must be of type Characteristic, not int"),
            ("CharacteristicBuffer(c, timeout=-1)", "ValueError timeout must be >= 0"),
            ("CharacteristicBuffer(c, buffer_size=0)", "ValueError buffer_size must be >= 1"),
        ]
        for expr, want in cases:
            self.assertEqual(self.py("try:\n %s\nexcept Exception as e: print(type(e).__name__, e)\n" % expr),
                             want, expr)
        # A time-out of 0 returns at once with what is there.
        self.py("b.deinit(); b.deinit(); t0 = CharacteristicBuffer(c, timeout=0)")
        p.write(handle, b"xy")
        self.assertEqual(self.py("import time; t = time.monotonic(); d = t0.read(4); print(d, time.monotonic() - t < 0.1)"),
                         "b'xy' True")
        self.assertIn("deinitialized", self.py("try:\n b.read(1)\nexcept ValueError as e: print(e)\n"))


class GattClient(WorkflowBoard):
    SETTINGS = "VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n"

    def test_discover_read_write_subscribe(self):
        g = GattServer()
        g.service(b"\x0f\x18")
        level = g.characteristic(b"\x19\x2a", 0x02, b"\x55")
        ctl = g.characteristic(b"\x1a\x2a", 0x02 | 0x08 | 0x10, b"ab", cccd=True)
        cmd = g.characteristic(b"\x1b\x2a", 0x04)
        g.service(bytes(range(16)))
        g.characteristic(b"\x1c\x2a", 0x02, b"x")
        p = Peer(self.board.radio_path, address=bytes([9, 2, 3, 4, 5, 0xC6]), connectable=True)
        self.peers.append(p)
        p.gatt = g
        self.repl()
        self.py("import _bleio; from _bleio import *; a = _bleio.adapter")
        # A loaded machine may take a while to link; the connect returns as soon as it does.
        self.assertEqual(self.py("k = a.connect(Address(bytes([9, 2, 3, 4, 5, 0xC6])), timeout=10)"), "")
        self.assertEqual(self.py("sv = k.discover_remote_services(); print(len(sv), [len(x.characteristics) for x in sv], "
                                 "sv[0].remote, sv[0].uuid == UUID(0x180F))"), "2 [3, 1] True True")
        self.assertEqual(self.py("cs = sv[0].characteristics; print([c.uuid == UUID(0x2A19 + i) for i, c in "
                                 "enumerate(cs)], [c.properties for c in cs], [len(c.descriptors) for c in cs])"),
                         "[True, True, True] [%d, %d, %d] [0, 1, 0]" % (
                             8, 8 | 16 | 4, 32))
        self.assertEqual(self.py("print(cs[0].value, cs[1].value)"), "bytearray(b'U') bytearray(b'ab')")
        self.py("cs[1].value = b'hi'")
        self.assertEqual(g.writes.get(timeout=2), (ctl, b"hi"))
        self.py("cs[2].value = b'go'")
        self.assertEqual(g.writes.get(timeout=2), (cmd, b"go"))
        self.assertEqual(self.py("print(cs[1].value)"), "bytearray(b'hi')")
        # Subscribed notifications feed a CharacteristicBuffer.
        self.py("b = CharacteristicBuffer(cs[1], timeout=1); cs[1].set_cccd(notify=True)")
        self.assertEqual(g.writes.get(timeout=2), (ctl + 1, b"\x01\x00"))
        g.notify(p, ctl, b"xyz")
        self.assertEqual(self.py("print(b.read(3))"), "b'xyz'")
        # A packet buffer on the peer's characteristic subscribes by itself and writes to it.
        self.py("b.deinit(); pb = PacketBuffer(cs[1], buffer_size=2); buf = bytearray(20)")
        self.assertEqual(g.writes.get(timeout=2), (ctl + 1, b"\x01\x00"))
        g.notify(p, ctl, b"pkt")
        time.sleep(0.1)
        self.assertEqual(self.py("n = pb.readinto(buf); print(n, bytes(buf[:n]))"), "3 b'pkt'")
        self.assertEqual(self.py("print(pb.write(b'zz', header=b'h'))"), "3")
        self.assertEqual(g.writes.get(timeout=2), (ctl, b"hzz"))
        # Descriptors of the peer are read and written over the link too.
        self.assertEqual(self.py("d = cs[1].descriptors[0]; print(d.uuid == UUID(0x2902), d.value)"),
                         "True bytearray(b'\\x01\\x00')")
        errors = [
            ("cs[0].set_cccd(notify=True)", "BluetoothError No CCCD for this Characteristic"),
            ("k.discover_remote_services([5])", "TypeError uuid must be of type UUID, not int"),
        ]
        for expr, want in errors:
            self.assertEqual(self.py("try:\n %s\nexcept Exception as e: print(type(e).__name__, e)\n" % expr),
                             want, expr)
        self.assertEqual(self.py("print(len(k.discover_remote_services([UUID(0x180F)])))"), "1")
        # The run's subscriptions end with it: a notification after the reset reaches nothing.
        self.board.write("\x04")
        self.board.expect(WAITING, timeout=10)
        g.notify(p, ctl, b"late")
        time.sleep(0.2)
        self.repl()
        self.assertEqual(self.py("print(1)"), "1")

    def test_link_dropped_during_discovery(self):
        class Silent(GattServer):
            def answer(self, pdu, mtu):
                return None  # never answers: the board waits until the link drops

        p = Peer(self.board.radio_path, address=bytes([8, 2, 3, 4, 5, 0xC6]), connectable=True)
        self.peers.append(p)
        p.gatt = Silent()
        self.repl()
        self.py("import _bleio; from _bleio import *; a = _bleio.adapter")
        # A loaded machine may take a while to link; the connect returns as soon as it does.
        self.assertEqual(self.py("k = a.connect(Address(bytes([8, 2, 3, 4, 5, 0xC6])), timeout=10)"), "")
        line = "exec(\"try:\\n k.discover_remote_services()\\nexcept Exception as e: print(type(e).__name__, e)\")"
        self.board.write(line + "\r")
        self.board.expect(line + "\r\n")
        time.sleep(0.3)
        p.disconnect()
        self.assertEqual(self.board.expect(">>> ").decode().strip(), "BluetoothError Not connected\r\n>>>".strip())


def ns(*when):
    """ns since 1970 of a UTC calendar time."""
    import calendar
    return calendar.timegm(when + (0,) * (6 - len(when))) * 10**9


class FileTransfer(WorkflowBoard):
    def fsck(self):
        part = os.path.join(self.dir, "volume.img")
        with open(self.image, "rb") as f, open(part, "wb") as out:
            f.seek(volume_offset(self.image))
            out.write(f.read())
        r = self.image_tool("fsck.fat", "-n", part)
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())

    def test_write_paced_then_read_back_by_mtools_and_fsck(self):
        h = self.host()
        data = bytes(random.Random(5).randrange(256) for _ in range(1300))
        when = ns(2024, 5, 17, 10, 45, 31)
        replies = h.write_file("/upload.bin", data, mtime_ns=when + 500_000_000)
        self.assertEqual([(r[0], r[1], r[3]) for r in replies],
                         [(OK, 0, 512), (OK, 512, 512), (OK, 1024, 276), (OK, 1300, 0)])
        self.assertEqual({r[2] for r in replies}, {when - 10**9})  # cut to 2 s
        # Read back over the link, in 300-byte chunks.
        self.assertEqual(h.read("/upload.bin", 0, 300), (OK, 0, 1300, data[:300]))
        self.assertEqual(h.read_pacing(300, 1100), (OK, 300, 1300, data[300:]))
        # Offset 100 into a new file: the first chunk ends at the 512-byte boundary.
        self.assertEqual(h.write_start("/part.bin", 600, offset=100)[3], 412)
        h.write_data(100, b"p" * 412)
        self.assertEqual(h.write_data(512, b"q" * 88)[1:4:2], (600, 0))
        # A total length of 0 empties a file at once.
        self.assertEqual(h.write_start("/empty.txt", 0)[::3], (OK, 0))
        listing = {e[6]: e for e in h.listdir("/")}
        self.assertEqual(listing["upload.bin"][5], 1300)
        self.assertEqual(time.gmtime(listing["upload.bin"][4] // 10**9)[:6], (2024, 5, 17, 10, 45, 30))
        self.assertEqual(self.stopped_drive("/upload.bin"), data)
        part = drive_read(self.image, "/part.bin")
        self.assertEqual(part[100:], b"p" * 412 + b"q" * 88)
        self.assertEqual(drive_read(self.image, "/empty.txt"), b"")
        self.fsck()

    def test_read_chunks_listdir_and_errors(self):
        data = bytes(range(256)) * 3 + bytes(232)
        drive_write(self.image, "/data.bin", data, self.dir)
        drive_write(self.image, "/small.txt", b"x" * 40, self.dir)
        h = self.host()
        self.assertEqual(h.read("/data.bin", 0, 300), (OK, 0, 1000, data[:300]))
        for off, size in ((300, 300), (600, 300), (900, 100)):
            self.assertEqual(h.read_pacing(off, 300), (OK, off, 1000, data[off:off + size]))
        self.assertEqual(h.read("/small.txt", 0, 64), (OK, 0, 40, b"x" * 40))
        # A chunk offset past the end announces nothing and sends nothing.
        self.assertEqual(h.read("/small.txt", 100, 64), (OK, 100, 40, b""))
        self.assertEqual(h.read("/missing.txt")[0], ERROR)
        # LISTDIR of a fresh drive: sizes, flags and the final record.
        entries = h.listdir("/")
        names = {e[6]: e for e in entries[:-1]}
        self.assertTrue({"code.py", "settings.toml", "lib", "sd", "data.bin"} <= set(names), names)
        count = len(entries) - 1
        self.assertEqual([e[1] for e in entries], list(range(count + 1)))
        self.assertTrue(all(e[2] == count for e in entries))
        self.assertEqual(entries[-1], (OK, count, count, 0, 0, 0, ""))
        self.assertEqual((names["lib"][3], names["lib"][5]), (1, 0))
        self.assertEqual((names["data.bin"][3], names["data.bin"][5]), (0, 1000))
        self.assertEqual(h.listdir("/lib"), [(OK, 0, 0, 0, 0, 0, "")])
        self.assertEqual(h.listdir("/nowhere")[0][0], NO_FILE)
        # MKDIR, MOVE, DELETE and their errors.
        st, t = h.mkdir("/new/", mtime_ns=3_500_000_000)
        self.assertEqual((st, t), (OK, 2_000_000_000))
        self.assertEqual(h.mkdir("/new")[0], ERROR)
        self.assertEqual(h.move("/small.txt", "/new/moved.txt"), b"\x61\x01")
        self.assertEqual(h.move("/small.txt", "/x.txt"), b"\x61\x02")
        self.assertEqual(h.read("/new/moved.txt", 0, 64)[3], b"x" * 40)
        self.assertEqual(h.delete("/new"), b"\x31\x01")
        self.assertEqual(h.delete("/new"), b"\x31\x02")
        self.assertEqual(h.listdir("/new")[0][0], NO_FILE)
        # A path over the limit, and a command spanning several packets.
        self.assertEqual(h.delete("/" + "a" * 1020), b"\x31\x02")
        long_dir = "/" + "d" * 200
        self.assertEqual(h.mkdir(long_dir)[0], OK)
        self.assertEqual(h.write_file(long_dir + "/" + "f" * 200, b"long")[-1][0], OK)
        self.assertEqual(h.read(long_dir + "/" + "f" * 200)[3], b"long")
        self.board.stop()
        self.fsck()

    def test_protocol_errors_then_working_commands(self):
        drive_write(self.image, "/data.bin", bytes(1000), self.dir)
        h = self.host()
        self.assertEqual(h.read("/data.bin", 0, 100)[2], 1000)
        # A WRITE_DATA while a READ_PACING is expected.
        h.send(struct.pack("<BBHII", 0x22, OK, 0, 0, 4) + b"abcd")
        self.assertEqual(h.reply(2), b"\x12\x04")
        self.assertEqual(h.read("/data.bin", 0, 1000)[3], bytes(1000))  # read whole: nothing goes on
        # A continuation with nothing in progress touches nothing.
        h.send(struct.pack("<BBHII", 0x22, OK, 0, 0, 4) + b"abcd")
        self.assertEqual(h.reply(2), b"\x22\x04")
        h.send(struct.pack("<BBHII", 0x12, OK, 0, 0, 10))
        self.assertEqual(h.reply(2), b"\x12\x04")
        # A write abandoned by a new command: its file is closed and the drive unlocked.
        self.assertEqual(h.write_start("/half.bin", 1000)[3], 512)
        h.write_data(0, b"h" * 512)
        self.assertEqual(h.mkdir("/after")[0], OK)
        self.assertEqual(h.write_file("/whole.bin", b"w" * 700)[-1][:2], (OK, 700))
        # A bad offset is an error, not an underflow.
        self.assertEqual(h.write_start("/bad.bin", 10, offset=20)[0], ERROR)
        self.assertEqual(h.write_start("/bad.bin", 10)[3], 10)
        self.assertEqual(h.write_data(5, b"x" * 10)[0], ERROR)
        self.assertEqual(h.write_file("/bad.bin", b"0123456789")[-1][:2], (OK, 10))
        self.assertEqual(h.quiet(FT_TRANSFER), b"")
        self.assertEqual(self.stopped_drive("/whole.bin"), b"w" * 700)
        self.assertEqual(drive_read(self.image, "/half.bin")[:512], b"h" * 512)
        self.assertEqual(drive_read(self.image, "/bad.bin"), b"0123456789")
        self.fsck()

    def test_disconnect_mid_write_leaves_a_consistent_unlocked_drive(self):
        h = self.host()
        self.repl()
        self.assertEqual(h.write_start("/cut.bin", 2000)[3], 512)
        h.write_data(0, b"c" * 512)
        # Python may not write while the transfer holds the drive.
        out = self.board.repl_exec("exec(\"try:\\n open('/py.txt','w')\\nexcept OSError as e: print('locked', e.errno)\")")
        self.assertIn(b"locked 30", out)
        h.peer.disconnect()
        time.sleep(0.5)
        out = self.board.repl_exec("exec(\"f = open('/py.txt', 'w'); f.write('ok'); f.close(); print('wrote')\")")
        self.assertIn(b"wrote", out)
        self.assertEqual(self.stopped_drive("/py.txt"), b"ok")
        self.assertEqual(drive_read(self.image, "/cut.bin")[:512], b"c" * 512)
        self.fsck()


class AutoReload(WorkflowBoard):
    CODE = "import time\nprint('running')\nwhile True:\n    time.sleep(0.05)\n"
    READY = "running"

    def test_a_finished_write_reloads_the_running_program(self):
        h = self.host()
        self.assertEqual(h.write_file("/lib/new.py", b"x = 1\n")[-1][:2], (OK, 6))
        self.assertIn("soft reboot", self.board.expect("running", timeout=10).decode())


if __name__ == "__main__":
    unittest.main(verbosity=2)
