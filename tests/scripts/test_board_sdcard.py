"""sdcardio against the simulated SD card in SPI mode: a FAT32 image made by mkfs.fat mounts at
/sd, files written on the board read back with mtools and the volume checks clean; the
initialisation sequence, both card versions and both addressings, the multi-block write that
later writes continue, the injected faults (each an error, not a hang), and a file left open at
the end of a run that is complete on the image afterwards."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_devices import BoardAtRepl, raw_finish, raw_start, run_ok, to_repl, trace  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
CS = "P1_07"
OPEN_CARD = "import board, sdcardio, storage, os\nsd = sdcardio.SDCard(board.SPI(), board.%s)\n" % CS


def commands(entries):
    """(command number, argument, frequency) of each frame in the card's trace."""
    out = []
    for e in entries:
        _, cmd, frame, freq = e.split(":")
        out.append((int(cmd[3:]), int(frame[2:10], 16), int(freq)))
    return out


class SDCard(BoardAtRepl):
    BUILD = BUILD

    @classmethod
    def prepare(cls):
        cls.card = os.path.join(cls.dir, "sd.img")
        subprocess.run(["mkfs.fat", "-F", "32", "-C", cls.card, str(64 * 1024)], check=True, capture_output=True)

    def tearDown(self):
        self.board.control("sd fault none")
        self.board.control("sd detach")

    def attach(self, image, *options):
        self.board.control("sd attach %s %s %s" % (CS, image, " ".join(options)))

    def blank(self, name, mib):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.truncate(mib << 20)
        return path

    def test_fat32_image_mounts_files_round_trip_and_checks_clean(self):
        self.attach(self.card)
        out = run_ok(self, self.board, OPEN_CARD +
                     "print(sd.count())\n"
                     "storage.mount(storage.VfsFat(sd), '/sd')\n"
                     "with open('/sd/hello.txt', 'w') as f:\n"
                     " f.write('line %d\\n' * 1 % 0)\n"
                     " for i in range(1, 400):\n"
                     "  f.write('line %d\\n' % i)\n"
                     "os.mkdir('/sd/dir')\n"
                     "with open('/sd/dir/b.bin', 'wb') as f:\n"
                     " f.write(bytes(range(256)) * 20)\n"
                     "print(sorted(os.listdir('/sd')), os.stat('/sd/dir/b.bin')[6])\n"
                     "print(open('/sd/hello.txt').read().splitlines()[-1])\n"
                     "storage.umount('/sd')\n")
        self.assertEqual(out, "131072\n['dir', 'hello.txt'] 5120\nline 399\n")
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        text = subprocess.run(["mtype", "-i", self.card, "::hello.txt"], env=env, capture_output=True, check=True).stdout
        self.assertEqual(text, "".join("line %d\n" % i for i in range(400)).encode())
        data = subprocess.run(["mtype", "-i", self.card, "::dir/b.bin"], env=env, capture_output=True, check=True).stdout
        self.assertEqual(data, bytes(range(256)) * 20)
        fsck = subprocess.run(["fsck.fat", "-n", self.card], capture_output=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout)

    def test_initialisation_sequence_at_250_khz(self):
        self.attach(self.card)
        trace(self.board, "sd")
        run_ok(self, self.board, OPEN_CARD + "buf = bytearray(512)\nsd.readblocks(0, buf)\nprint(buf[510:].hex())\n")
        entries = trace(self.board, "sd")
        frames = [e.split(":")[2] for e in entries]
        self.assertEqual(frames[0], "400000000095")
        self.assertEqual(frames[1], "48000001aa87")
        cmds = commands(entries)
        init = [c for c in cmds if c[2] == 250000]
        after = [c for c in cmds if c[2] != 250000]
        # Everything up to the block length runs at 250 kHz; only the read runs at 8 MHz.
        self.assertEqual([c[0] for c in after], [17])
        self.assertEqual(after[0][2], 8000000)
        numbers = [c[0] for c in init]
        self.assertEqual(numbers[:2], [0, 8])
        self.assertEqual(numbers[-3:], [58, 9, 16])
        for i, n in enumerate(numbers):
            if n == 41:
                self.assertEqual(numbers[i - 1], 55)  # ACMD41: always after CMD55
                self.assertEqual(init[i][1], 0x40000000)
        self.assertIn(58, numbers[2:numbers.index(41)])

    def test_version_1_and_mmc_cards_with_byte_addressing(self):
        image = self.blank("v1.img", 4)
        with open(image, "r+b") as f:
            f.seek(5 * 512)
            f.write(b"block five".ljust(512, b"."))
        for kind, init_cmds in (("v1", [55, 41]), ("mmc", [1])):
            self.attach(image, "sdsc", kind)
            trace(self.board, "sd")
            out = run_ok(self, self.board, OPEN_CARD +
                         "print(sd.count())\nbuf = bytearray(512)\nsd.readblocks(5, buf)\nprint(bytes(buf[:10]))\n"
                         "sd.writeblocks(6, bytes([0x5a]) * 512)\nsd.sync()\n"
                         "try:\n sd.readblocks(2 ** 23 + 5, buf)\nexcept OSError as e:\n print(e.errno)\n")
            # A block past the 32-bit byte addresses is refused, not wrapped round to block 5.
            self.assertEqual(out, "8192\nb'block five'\n5\n")
            cmds = commands(trace(self.board, "sd"))
            numbers = [c[0] for c in cmds]
            self.assertEqual(numbers[1], 8)
            i = numbers.index(init_cmds[-1])
            self.assertEqual(numbers[i - len(init_cmds) + 1:i + 1], init_cmds)
            if kind == "v1":
                self.assertTrue(all(numbers[k - 1] == 55 for k, n in enumerate(numbers) if n == 41))
            else:
                self.assertNotIn(41, numbers[numbers.index(1):])
            self.assertIn((17, 5 * 512, 8000000), cmds)
            self.assertIn((25, 6 * 512, 8000000), cmds)
            with open(image, "rb") as f:
                f.seek(6 * 512)
                self.assertEqual(f.read(512), bytes([0x5a]) * 512)

    def test_multi_block_write_continues_and_reads_stop_it(self):
        image = self.blank("multi.img", 1)
        self.attach(image, "sdhc")
        trace(self.board, "sd")
        trace(self.board, "spi")
        out = run_ok(self, self.board, OPEN_CARD +
                     "a = bytearray(1024)\nfor i in range(1024): a[i] = i % 251\n"
                     "sd.writeblocks(10, a)\nsd.writeblocks(12, bytes([7]) * 512)\n"
                     "one = bytearray(512)\nsd.readblocks(12, one)\n"
                     "many = bytearray(8 * 512)\nsd.readblocks(10, many)\n"
                     "print(many[:1024] == a, one == bytes([7]) * 512, many[1024:1536] == one, many[1536:] == bytes(2560))\n"
                     "try:\n sd.readblocks(0, bytearray(100))\nexcept ValueError as e:\n print(e)\n")
        self.assertEqual(out, "True True True True\nBuffer must be a multiple of 512 bytes\n")
        cmds = [c for c in commands(trace(self.board, "sd")) if c[2] == 8000000]
        self.assertEqual([(c[0], c[1]) for c in cmds], [(25, 10), (17, 12), (18, 10), (12, 0)])
        spi = [e.split(":", 1)[1] for e in trace(self.board, "spi") if ":x:" in e]
        stop = [i for i, e in enumerate(spi) if e.startswith("x:fdff:")]
        read = [i for i, e in enumerate(spi) if e.startswith("x:51") and len(e) == len("x:510000000c") + 3]
        self.assertEqual(len(stop), 1)
        self.assertTrue(read and stop[0] < read[0])
        # Past the end: the parameter-error bit, an I/O error, and no write opened.
        self.board.control("spi trace off")
        try:
            out = run_ok(self, self.board, OPEN_CARD +
                         "for f in (sd.readblocks, sd.writeblocks):\n"
                         " try:\n  f(sd.count(), bytearray(512))\n except OSError as e:\n  print(e.errno)\n")
        finally:
            self.board.control("spi trace on")
        self.assertEqual(out, "5\n5\n")
        cmds = [c for c in commands(trace(self.board, "sd")) if c[2] == 8000000]
        self.assertEqual([(c[0], c[1]) for c in cmds], [(17, 2048), (25, 2048)])

    def test_injected_faults_give_errors_not_hangs(self):
        image = self.blank("faults.img", 1)
        cases = [
            ("nocard", OPEN_CARD, "OSError no SD card"),
            ("csd", OPEN_CARD, "OSError SD card CSD format not supported"),
        ]
        probe = ("try:\n%s\nexcept Exception as e:\n print(type(e).__name__, e.args[0] if e.args else '')\n")
        for fault, code, expected in cases:
            self.attach(image)
            self.board.control("sd fault " + fault)
            start = time.time()
            body = "\n".join(" " + line for line in code.strip().splitlines())
            out = run_ok(self, self.board, probe % body)
            self.assertEqual(out.strip(), expected)
            self.assertLess(time.time() - start, 10)
        # Faults of a card that came up: busy, rejected data, a sync that cannot close the write.
        # The program waits (input()) while the fault is injected.
        steps = [
            ("busy", "sd.readblocks(0, bytearray(512))", "OSError 116"),
            ("reject", "sd.writeblocks(0, bytearray(512))", "OSError 5"),
            ("nocard", "sd.sync()", "OSError 5"),
        ]
        for fault, call, expected in steps:
            self.attach(image)
            raw_start(self.board, OPEN_CARD + "sd.writeblocks(3, bytearray(512))\nprint('ready')\ninput()\n" +
                      probe % (" " + call))
            self.board.expect("ready\r\n")
            self.board.control("sd fault " + fault)
            start = time.time()
            self.board.write("\r")
            out, err = raw_finish(self.board)
            self.assertEqual(err, "")
            self.assertEqual(out.strip(), expected, fault)
            self.assertLess(time.time() - start, 5)

    def test_constructor_arguments_locked_bus_and_a_card_of_over_2_31_blocks(self):
        huge = os.path.join(self.dir, "huge.img")
        with open(huge, "wb") as f:
            f.truncate((2 ** 31 + 1024) * 512)  # sparse: 1 TiB and 512 KiB
        try:
            self.attach(huge)
            out = run_ok(self, self.board,
                         "import board, digitalio, sdcardio\n"
                         "def err(f):\n"
                         " try:\n  f()\n except Exception as e:\n  print(type(e).__name__, e)\n"
                         "err(lambda: sdcardio.SDCard(None, board.P1_07))\n"
                         "err(lambda: sdcardio.SDCard(board.SPI(), None))\n"
                         "err(lambda: sdcardio.SDCard(board.SPI(), digitalio.DigitalInOut(board.P1_07)))\n"
                         "spi = board.SPI()\nspi.try_lock()\n"
                         "err(lambda: sdcardio.SDCard(spi, board.P1_07))\n"
                         "spi.unlock()\n"
                         "sd = sdcardio.SDCard(spi, board.P1_07)\n"
                         "print(sd.count())\n"
                         "sd.deinit()\nsd.deinit()\n"
                         "err(sd.count)\n")
            self.assertEqual(out, "TypeError spi must be of type SPI, not NoneType\n"
                                  "TypeError 'NoneType' object does not support 'DigitalInOut'\n"
                                  "TypeError 'DigitalInOut' object does not support 'DigitalInOut'\n"
                                  "OSError [Errno 11] EAGAIN\n"
                                  "%d\n"
                                  "ValueError Object has been deinitialized and can no longer be used. "
                                  "Create a new object.\n" % (2 ** 31 + 1024))
        finally:
            os.unlink(huge)

    def test_card_protocol_by_hand(self):
        # Raw SPI against the card: CMD0 is ignored until 74 clocks were seen with CS high; a bad
        # CRC gets the CRC-error bit, an unknown command the illegal-command bit; R1 comes after
        # 1 to 8 bytes of 0xFF.
        self.attach(self.blank("hand.img", 1))
        out = run_ok(self, self.board,
                     "import board, digitalio\n"
                     "cs = digitalio.DigitalInOut(board.%s)\ncs.switch_to_output(True)\n"
                     "spi = board.SPI()\nspi.try_lock()\nspi.configure(baudrate=250000)\n"
                     "def command(frame):\n"
                     " spi.write(frame)\n"
                     " r = bytearray(9)\n"
                     " spi.readinto(r, write_value=0xFF)\n"
                     " n = 0\n"
                     " while n < 9 and r[n] == 0xFF:\n  n += 1\n"
                     " return (hex(r[n]), 1 <= n <= 8) if n < 9 else None\n"
                     "cs.value = False\n"
                     "print(command(b'\\x40\\x00\\x00\\x00\\x00\\x95'))\n"
                     "cs.value = True\nspi.write(bytes([0xFF] * 10))\ncs.value = False\n"
                     "print(command(b'\\x40\\x00\\x00\\x00\\x00\\x95'))\n"
                     "print(command(b'\\x48\\x00\\x00\\x01\\xaa\\x00'))\n"
                     "def crc7(b):\n"
                     " c = 0\n"
                     " for x in b:\n"
                     "  for k in range(8):\n"
                     "   f = (x ^ c) & 0x80\n"
                     "   c = (c << 1) & 0xFF\n"
                     "   if f:\n    c ^= 0x12\n"
                     "   x = (x << 1) & 0xFF\n"
                     " return c | 1\n"
                     "f = b'\\x7f\\x00\\x00\\x00\\x00'\n"
                     "print(command(f + bytes([crc7(f)])))\n"
                     "cs.value = True\nspi.unlock()\n" % CS)
        self.assertEqual(out, "None\n('0x1', True)\n('0x9', True)\n('0x5', True)\n")

    def test_a_mounted_card_deinitialised_gives_io_errors(self):
        self.attach(self.card)
        out = run_ok(self, self.board, OPEN_CARD +
                     "storage.mount(storage.VfsFat(sd), '/sd')\n"
                     "sd.deinit()\n"
                     "for f in (lambda: open('/sd/b.txt', 'w'), lambda: storage.VfsFat(sd)):\n"
                     " try:\n  f()\n except OSError as e:\n  print(e.errno)\n")
        self.assertEqual(out, "5\n5\n")

    def test_file_left_open_is_complete_after_the_next_boot(self):
        card = os.path.join(self.dir, "open.img")
        subprocess.run(["mkfs.fat", "-F", "32", "-C", card, str(64 * 1024)], check=True, capture_output=True)
        self.attach(card)
        b = self.board
        run_ok(self, b, OPEN_CARD +
               "storage.mount(storage.VfsFat(sd), '/sd')\n"
               "f = open('/sd/left.txt', 'w')\n"
               "f.write('kept ' * 1000)\n")
        # The REPL run ends (Ctrl-D soft reboot): the file is closed before the card goes away.
        b.write(b"\x04")
        to_repl(b)
        b.control("reset")
        to_repl(b)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        text = subprocess.run(["mtype", "-i", card, "::left.txt"], env=env, capture_output=True, check=True).stdout
        self.assertEqual(text, b"kept " * 1000)
        fsck = subprocess.run(["fsck.fat", "-n", card], capture_output=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout)


if __name__ == "__main__":
    unittest.main()
