#!/usr/bin/env python3
"""SD card block throughput on the host board's simulated card (a board-level benchmark, not a
test): boots build/velvane, attaches a 64 MiB FAT32 image made by mkfs.fat, and reports blocks
per second for readblocks/writeblocks of 1 and 8 blocks, and the time per block of a file read
through the VFS's native path (storage.VfsFat(card)) against the same read through a block device
written in Python that calls the card's methods.

Usage: tests/bench/board/sd_blocks.py [BUILD_DIR]"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from velvane_board import Board, new_drive  # noqa: E402
from board_devices import raw_exec, to_repl  # noqa: E402

PROGRAM = r"""
import board, sdcardio, storage, time
sd = sdcardio.SDCard(board.SPI(), board.P1_07)

def rate(f, nblocks, rounds):
    buf = bytearray(512 * nblocks)
    t = time.monotonic_ns()
    for i in range(rounds):
        f(4096 + (i % 64) * nblocks, buf)
    dt = time.monotonic_ns() - t
    return rounds * nblocks * 1e9 / dt

for name, f in (('readblocks', sd.readblocks), ('writeblocks', sd.writeblocks)):
    for n, rounds in ((1, 400), (8, 100)):
        print('%s x%d: %d blocks/s' % (name, n, rate(f, n, rounds)))
sd.sync()

class PyCard:
    def __init__(self, card):
        self.card = card
    def readblocks(self, n, buf):
        self.card.readblocks(n, buf)
    def writeblocks(self, n, buf):
        self.card.writeblocks(n, buf)
    def ioctl(self, op, arg):
        if op == 4:
            return self.card.count()
        if op == 5:
            return 512
        if op == 3:
            self.card.sync()
        return 0

chunk = bytes(range(256)) * 16
chunks = 64
storage.mount(storage.VfsFat(sd), '/sd')
with open('/sd/bench.bin', 'wb') as f:
    for _ in range(chunks):
        f.write(chunk)
storage.umount('/sd')
# Each path timed in turn, several times over, keeping the best of each.
best = {}
for _ in range(8):
    for label, dev in (('python', PyCard(sd)), ('native', sd)):
        storage.mount(storage.VfsFat(dev), '/sd')
        for size in (512, 4096):
            buf = bytearray(size)
            t = time.monotonic_ns()
            with open('/sd/bench.bin', 'rb') as f:
                while f.readinto(buf):
                    pass
            dt = time.monotonic_ns() - t
            key = (label, size)
            best[key] = dt if key not in best or dt < best[key] else best[key]
        storage.umount('/sd')
for size in (512, 4096):
    for label in ('native', 'python'):
        print('file read in %d-byte reads via the %s path: %.1f us/block'
              % (size, label, best[(label, size)] / 1000 / (chunks * len(chunk) // 512)))
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    with tempfile.TemporaryDirectory() as d:
        new_drive(build, d)
        card = os.path.join(d, "sd.img")
        subprocess.run(["mkfs.fat", "-F", "32", "-C", card, str(64 * 1024)], check=True, capture_output=True)
        with Board(build, d) as b:
            to_repl(b)
            b.control("spi trace off")
            b.control("sd attach P1_07 %s" % card)
            out, err = raw_exec(b, PROGRAM, timeout=120)
            print(out, end="")
            if err:
                print(err, file=sys.stderr)
                sys.exit(1)


if __name__ == "__main__":
    main()
