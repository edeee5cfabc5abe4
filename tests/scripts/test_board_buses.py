"""The board's I2C and SPI buses and the bus devices against the simulated devices: a scan finds
exactly the attached addresses, I2CDevice register round trips show write-then-read with a
restart, SPI loopback transfers come back with the configuration changes in the trace, and the
bus locks refuse a second holder."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import Board, new_drive  # noqa: E402
from board_devices import BoardAtRepl, raw_finish, raw_start, run_ok, to_repl, trace, turn_encoder  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


class Buses(BoardAtRepl):
    BUILD = BUILD

    def run_ok(self, code):
        return run_ok(self, self.board, code)

    def test_i2c_scan_lock_and_constructor(self):
        b = self.board
        b.control("i2c attach 0x40")
        b.control("i2c attach 0x1d 16")
        try:
            out = self.run_ok(
                "import board, busio\n"
                "i2c = board.I2C()\n"
                "print(i2c is board.I2C21(), i2c is board.I2C())\n"
                "try:\n i2c.scan()\nexcept RuntimeError as e:\n print('RE', e)\n"
                "print(i2c.try_lock(), i2c.try_lock())\n"
                "print(i2c.scan(), i2c.probe(0x40), i2c.probe(0x41))\n"
                "i2c.unlock()\n"
                "print(i2c.try_lock())\n"
                "i2c.unlock()\n"
                "try:\n busio.I2C(board.P1_04, board.P1_05)\nexcept NotImplementedError as e:\n print('NIE', e)\n")
            self.assertEqual(out, "True True\nRE Function requires lock\nTrue False\n[29, 64] True False\nTrue\n"
                                  "NIE Use device tree to define I2C devices\n")
        finally:
            b.control("i2c detach 0x40")
            b.control("i2c detach 0x1d")
        out = self.run_ok("import board\ni2c = board.I2C()\ni2c.try_lock()\nprint(i2c.scan())\ni2c.unlock()\n")
        self.assertEqual(out, "[]\n")

    def test_i2cdevice_register_round_trip_and_trace(self):
        b = self.board
        b.control("i2c attach 0x40")
        try:
            b.control("i2c set 0x40 0x10 a1b2c3d4")
            trace(b, "i2c")
            out = self.run_ok(
                "import board\n"
                "from plenwick_bus_device.i2c_device import I2CDevice\n"
                "dev = I2CDevice(board.I2C(), 0x40)\n"
                "buf = bytearray(3)\n"
                "with dev:\n"
                " dev.write_then_readinto(bytes([0x10]), buf)\n"
                " dev.write(bytes([0x20, 1, 2, 3, 4]), start=0, end=4)\n"
                " one = bytearray(4)\n"
                " dev.write(bytes([0x12]))\n"
                " dev.readinto(one, start=3)\n"
                "print(buf.hex(), one.hex())\n")
            self.assertEqual(out, "a1b2c3 000000c3\n")
            self.assertEqual(b.control("i2c get 0x40 0x20 4"), "01020300")
            entries = [e.split(":", 1)[1] for e in trace(b, "i2c")]
            # The probe, then write-then-read with a restart and no stop between, then the writes.
            self.assertEqual(entries, ["40:w:s:", "40:w:-:10", "40:r:rs:a1b2c3", "40:w:s:20010203",
                                       "40:w:s:12", "40:r:s:c3"])
        finally:
            b.control("i2c detach 0x40")

    def test_i2c_errors_and_buffer_bounds(self):
        b = self.board
        b.control("i2c attach 0x22")
        try:
            trace(b, "i2c")
            out = self.run_ok(
                "import board, array\n"
                "from plenwick_bus_device.i2c_device import I2CDevice\n"
                "i2c = board.I2C()\n"
                "i2c.try_lock()\n"
                "def err(f):\n"
                " try:\n  f()\n except Exception as e:\n  print(type(e).__name__, e)\n"
                "err(lambda: i2c.writeto(0x33, b''))\n"
                "err(lambda: i2c.readfrom_into(0x22, bytearray(4), start=4))\n"
                "err(lambda: i2c.writeto_then_readfrom(0x22, b'', bytearray(2), in_start=2))\n"
                "i2c.writeto(0x22, array.array('H', [0x0201, 0x0403]), end=1)\n"
                "i2c.writeto(0x22, b'\\x05\\x06\\x07', start=-2)\n"
                "i2c.unlock()\n"
                "err(lambda: I2CDevice(i2c, 0x77))\n"
                "err(lambda: I2CDevice(i2c, 0x1C8))\n"
                "print(type(I2CDevice(i2c, 0x77, probe=False)).__name__)\n")
            self.assertEqual(out, "OSError [Errno 5] Input/output error\n"
                                  "ValueError buffer length must be >= 1\n"
                                  "ValueError in_buffer length must be >= 1\n"
                                  "ValueError No I2C device at address: 0x77\n"
                                  "ValueError No I2C device at address: 0xc8\n"
                                  "I2CDevice\n")
            entries = [e.split(":", 1)[1] for e in trace(b, "i2c")]
            self.assertIn("22:w:s:0102", entries)
            self.assertIn("22:w:s:0607", entries)
            for fault, errno in (("busy", 16), ("notsup", 95)):
                b.control("i2c fault " + fault)
                try:
                    out = self.run_ok(
                        "import board\ni2c = board.I2C()\ni2c.try_lock()\n"
                        "try:\n i2c.writeto(0x22, b'\\x01')\nexcept OSError as e:\n print(e.errno)\n"
                        "print(i2c.probe(0x22))\ni2c.unlock()\n")
                finally:
                    b.control("i2c fault none")
                self.assertEqual(out, "%d\nFalse\n" % errno)
        finally:
            b.control("i2c detach 0x22")

    def test_spi_loopback_modes_and_trace(self):
        b = self.board
        b.control("spi attach loopback P1_06")
        try:
            trace(b, "spi")
            out = self.run_ok(
                "import board, digitalio\n"
                "from plenwick_bus_device.spi_device import SPIDevice\n"
                "cs = digitalio.DigitalInOut(board.P1_06)\n"
                "spi = board.SPI()\n"
                "dev = SPIDevice(spi, cs, baudrate=1000000, polarity=1, phase=1)\n"
                "print(cs.value)\n"
                "out = bytes(range(1, 9))\n"
                "inb = bytearray(8)\n"
                "with dev as s:\n"
                " print(s is spi, cs.value, spi.frequency)\n"
                " s.write_readinto(out, inb)\n"
                "print(inb == out, cs.value)\n"
                "dev2 = SPIDevice(spi, cs, baudrate=2000000)\n"
                "with dev2 as s:\n"
                " s.write_readinto(b'\\x5a', inb, in_end=1)\n"
                "print(inb[0])\n"
                "spi.try_lock()\n"
                "deselected = bytearray(2)\n"
                "spi.readinto(deselected, write_value=0x1FF)\n"
                "print(deselected.hex())\n"
                "spi.unlock()\n")
            self.assertEqual(out, "True\nTrue False 1000000\nTrue True\n90\nffff\n")
            entries = [e.split(":", 1)[1] for e in trace(b, "spi")]
            cfg = [e for e in entries if e.startswith("cfg:")]
            # mode 3 at 1 MHz (word size 8: 0x100, CPOL 2, CPHA 4), then mode 0 at 2 MHz.
            self.assertEqual(cfg, ["cfg:1000000:106", "cfg:2000000:100"])
            self.assertIn("x:0102030405060708:0102030405060708", entries)
            self.assertIn("x:5a:5a", entries)
            self.assertIn("x:ffff:ffff", entries)
            self.assertIn("cs:loopback@P1_06=0", entries)
            self.assertIn("cs:loopback@P1_06=1", entries)
        finally:
            b.control("spi detach P1_06")

    def test_spi_configure_slots_errors_and_lock(self):
        b = self.board
        trace(b, "spi")
        out = self.run_ok(
            "import board, busio\n"
            "spi = board.SPI()\n"
            "def err(f):\n"
            " try:\n  f()\n except Exception as e:\n  print(type(e).__name__, e)\n"
            "err(lambda: spi.write(b'1'))\n"
            "print(spi.try_lock(), spi.try_lock())\n"
            "spi.configure(baudrate=500000)\n"
            "spi.configure(baudrate=500000)\n"
            "spi.write(b'\\x01')\n"
            "spi.configure(baudrate=500000)\n"
            "spi.write(b'\\x02')\n"
            "print(spi.frequency)\n"
            "spi.write(b'')\n"
            "buf = bytearray(3)\n"
            "spi.readinto(buf)\n"
            "err(lambda: spi.configure(bits=16))\n"
            "err(lambda: spi.configure(polarity=2))\n"
            "err(lambda: spi.write_readinto(bytearray(4), bytearray(3)))\n"
            "spi.unlock()\n"
            "err(lambda: busio.SPI(board.P1_04))\n"
            "err(lambda: busio.SPI(board.P1_04, board.P1_05))\n")
        self.assertEqual(out, "RuntimeError Function requires lock\nTrue False\n500000\n"
                              "ValueError bits must be 8-9\nValueError polarity must be 0-1\n"
                              "ValueError buffer slices must be of equal length\n"
                              "ValueError Must provide MISO or MOSI pin\n"
                              "NotImplementedError Use device tree to define SPI devices\n")
        entries = [e.split(":", 1)[1] for e in trace(b, "spi")]
        # One reconfiguration for the three equal configure calls; nothing sent for b''; the read
        # clocks out zeros (a write keeps nothing of MISO).
        self.assertEqual([e for e in entries if e.startswith("cfg:")], ["cfg:500000:100"])
        self.assertEqual([e for e in entries if e.startswith("x:")], ["x:01:", "x:02:", "x:000000:ffffff"])

    def test_spidevice_chip_select_levels_and_extra_clocks(self):
        b = self.board
        b.control("spi attach loopback P1_07")
        try:
            trace(b, "spi")
            out = self.run_ok(
                "import board, digitalio\n"
                "from plenwick_bus_device.spi_device import SPIDevice\n"
                "cs = digitalio.DigitalInOut(board.P1_07)\n"
                "spi = board.SPI()\n"
                "hi = SPIDevice(spi, cs, cs_active_value=True)\n"
                "print(cs.value)\n"
                "with hi:\n"
                " print(cs.value)\n"
                "print(cs.value)\n"
                "lo = SPIDevice(spi, cs, extra_clocks=9)\n"
                "with lo as s:\n"
                " s.write(b'\\x42')\n"
                "print(cs.value, spi.try_lock())\n"
                "spi.unlock()\n"
                "try:\n SPIDevice(spi, board.P1_07)\nexcept TypeError as e:\n print(e)\n")
            self.assertEqual(out, "False\nTrue\nFalse\nTrue True\n"
                                  "chip_select must be of type DigitalInOut or None, not Pin\n")
            entries = [e.split(":", 1)[1] for e in trace(b, "spi")]
            xs = [e for e in entries if e.startswith("x:") or e.startswith("cs:")]
            # The byte goes out selected; the two extra bytes of clocks after CS went high.
            i = xs.index("x:42:")
            self.assertEqual(xs[i - 1:], ["cs:loopback@P1_07=0", "x:42:", "cs:loopback@P1_07=1", "x:ff:", "x:ff:"])
        finally:
            b.control("spi detach P1_07")

    def test_board_uart_keeps_the_console(self):
        out = self.run_ok(
            "import board, busio\n"
            "u = board.UART()\n"
            "print(u is board.UART20(), u is board.UART(), type(u).__name__)\n"
            "try:\n busio.UART(board.P1_04, board.P1_05)\nexcept NotImplementedError as e:\n print('NIE', e)\n")
        self.assertEqual(out, "True True UART\nNIE \n")
        # The console still receives: the board's UART object is the one that serves it.
        self.assertEqual(self.run_ok("print(6 * 7)\n"), "42\n")

    def test_a_lock_left_held_is_released_for_the_next_run(self):
        self.assertEqual(self.run_ok("import board\nprint(board.I2C().try_lock(), board.SPI().try_lock())\n"),
                         "True True\n")
        self.assertEqual(self.run_ok("import board\nprint(board.I2C().try_lock(), board.SPI().try_lock())\n"
                                     "board.I2C().unlock()\nboard.SPI().unlock()\n"), "True True\n")

    def test_ctrl_c_while_the_bus_is_held_elsewhere(self):
        # The bus is held by the program itself, so entering a device waits until Ctrl-C: SPIDevice
        # raises KeyboardInterrupt from __enter__ (the block never runs); I2CDevice returns
        # without the lock and the interrupt follows.
        b = self.board
        for module, enter, bus, expected in (
                ("spi_device", "SPIDevice(bus, None)", "board.SPI()", "KeyboardInterrupt False"),
                ("i2c_device", "I2CDevice(bus, 0x40, probe=False)", "board.I2C()", "KeyboardInterrupt True")):
            raw_start(b, "import board\nfrom plenwick_bus_device.%s import *\n"
                         "bus = %s\nbus.try_lock()\nentered = False\nprint('ready')\n"
                         "try:\n with %s:\n  entered = True\n  while True:\n   pass\n"
                         "except KeyboardInterrupt:\n print('KeyboardInterrupt', entered)\n"
                         "bus.unlock()\n" % (module, bus, enter))
            b.expect("ready\r\n")
            b.write(b"\x03")
            out, err = raw_finish(b)
            self.assertEqual(err, "")
            self.assertEqual(out.strip(), expected, module)

    def test_encoder_counts_detents_and_honours_divisor(self):
        b = self.board
        raw_start(b,
                  "import board, rotaryio\n"
                  "enc = rotaryio.IncrementalEncoder(board.P1_04, board.P1_05)\n"
                  "half = rotaryio.IncrementalEncoder(board.P1_11, board.P1_12, divisor=2)\n"
                  "for step in range(4):\n"
                  " print('ready', enc.position, half.position)\n"
                  " input()\n"
                  "enc.position = 100\n"
                  "print(enc.position, enc.divisor, half.divisor)\n"
                  "enc.deinit()\nenc.deinit()\n"
                  "try:\n enc.position\nexcept ValueError as e:\n print(e)\n")
        seen = []
        for detents in (3, -5, 1, 0):
            b.expect("ready ")
            seen.append("ready " + b.expect("\r\n")[:-2].decode())
            turn_encoder(b, "P1_04", "P1_05", detents)
            turn_encoder(b, "P1_11", "P1_12", detents)
            b.write("\r")
        out, err = raw_finish(b)
        self.assertEqual(err, "")
        self.assertEqual(seen, ["ready 0 0", "ready 3 6", "ready -2 -4", "ready -1 -2"])
        self.assertEqual(out.strip().splitlines(), [
            "100 4 2",
            "Object has been deinitialized and can no longer be used. Create a new object."])


class PacedSPI(unittest.TestCase):
    """With pacing on, an SPI transfer completes (from the interrupt context) only after its bytes
    took their time at the configured clock; the program waits for it, then sees the data."""

    def test_transfer_completes_after_its_clock_time(self):
        with tempfile.TemporaryDirectory() as d:
            new_drive(BUILD, d)
            os.environ["VELVANE_PACE"] = "1"
            try:
                b = Board(BUILD, d).start()
            finally:
                del os.environ["VELVANE_PACE"]
            with b:
                to_repl(b)
                b.control("spi attach loopback none")
                out = run_ok(self, b,
                             "import board, time\nspi = board.SPI()\nspi.try_lock()\n"
                             "spi.configure(baudrate=1000000)\n"
                             "out = bytes(range(250)) * 16\ninb = bytearray(len(out))\n"
                             "t = time.monotonic_ns()\nspi.write_readinto(out, inb)\n"
                             "dt = time.monotonic_ns() - t\nspi.unlock()\n"
                             "print(inb == out, dt >= 31000000)\n")
                self.assertEqual(out, "True True\n")


if __name__ == "__main__":
    unittest.main()
