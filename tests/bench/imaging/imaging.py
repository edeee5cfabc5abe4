#!/usr/bin/python3
"""Imaging throughput of the firmware against PIL in Debian's CPython, in pixels per second:
jpegio decoding a 320x240 JPEG file from the drive into a 16-bit Bitmap at half scale (the
board's heap has no single block for a full-size 16-bit 320x240 bitmap; PIL: decoding the same
file from memory with the same reduced transform, through draft), and
bitmaptools.rotozoom of a 240x240 8-bit bitmap (two 16-bit ones would not fit the heap beside each other) by 30 degrees (PIL: rotate with nearest
neighbour). Not part of the test suite; run by hand.

Usage: /usr/bin/python3 tests/bench/imaging/imaging.py BUILD_DIR"""
import io
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

RUNS = 100

ROTOZOOM = r'''
import displayio, bitmaptools, time, math
src = displayio.Bitmap(240, 240, 256)
dst = displayio.Bitmap(240, 240, 256)
t = time.monotonic_ns()
for _ in range(%(runs)d):
    bitmaptools.rotozoom(dst, src, angle=math.pi / 6)
print('rotozoom', time.monotonic_ns() - t)
'''

JPEG = r'''
import jpegio, displayio, time, gc
gc.collect()
dec = jpegio.JpegDecoder()
b = displayio.Bitmap(160, 120, 65536)
t = time.monotonic_ns()
for _ in range(%(runs)d):
    dec.open('/p.jpg')
    dec.decode(b, scale=1)
print('jpeg', time.monotonic_ns() - t)
'''


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        ppm = os.path.join(d, "p.ppm")
        im = Image.new("RGB", (320, 240))
        im.putdata([(x * 255 // 319, y * 255 // 239, (x + y) * 255 // 558) for y in range(240) for x in range(320)])
        im.save(ppm)
        jpeg = subprocess.run(["cjpeg", "-quality", "80", ppm], stdout=subprocess.PIPE, check=True).stdout
        # Two runs: the big bitmaps of rotozoom need the heap without the JPEG's bytes in it; the
        # file is written by a function that is then dropped, for the same reason.
        out = ""
        for text in (ROTOZOOM % {"runs": RUNS},
                     "def w():\n    with open('/p.jpg', 'wb') as f:\n        f.write(%r)\nw()\ndel w\n" % jpeg
                     + JPEG % {"runs": RUNS}):
            prog = os.path.join(d, "prog.py")
            with open(prog, "w") as f:
                f.write(text)
            out += subprocess.run([os.path.abspath(os.path.join(build, "zn-run")), prog], cwd=d,
                                  stdout=subprocess.PIPE).stdout.decode()
    if "rotozoom" not in out or "jpeg" not in out:
        sys.exit("firmware run failed: " + out)
    fw = {k: int(v) / 1e9 for k, v in (line.split() for line in out.split("\n") if line.startswith(("jpeg", "rotozoom")))}

    t = time.perf_counter()
    for _ in range(RUNS):
        im = Image.open(io.BytesIO(jpeg))
        im.draft("RGB", (160, 120))
        im.load()
    pil_jpeg = time.perf_counter() - t
    src = Image.new("L", (240, 240))
    t = time.perf_counter()
    for _ in range(RUNS):
        src.rotate(30, resample=Image.NEAREST)
    pil_rot = time.perf_counter() - t

    print("%-10s %14s %14s %8s" % ("work", "firmware px/s", "PIL px/s", "ratio"))
    for name, pixels, pil in (("jpeg", 320 * 240, pil_jpeg), ("rotozoom", 240 * 240, pil_rot)):
        a, b = pixels * RUNS / fw[name], pixels * RUNS / pil
        print("%-10s %14.0f %14.0f %8.3f" % (name, a, b, a / b))


if __name__ == "__main__":
    main()
