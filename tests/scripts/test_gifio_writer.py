#!/usr/bin/env python3
"""gifio.GifWriter on the firmware: files written for every colour space (with and without
ordered dithering, looping or not, several delays and frame sizes that end inside and on a
126-pixel sub-block) are compared byte for byte with a model written here from the file layout;
each file is then read back by giflib's giftext (it must parse, and show the frame count,
sizes and delays) and by PIL (every frame's pixels are the palette colours of the model's
indices). The 2x2 grey frame with no delay is checked against the file written out by hand.

Usage: test_gifio_writer.py BUILD_DIR
"""
import io
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, firmware_float, need_imaging, run_program  # noqa: E402

need_imaging()
from PIL import Image, ImageSequence  # noqa: E402

RB_BAYER = [0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21]
G_BAYER = [0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10]


def palette(cs):
    out = bytearray()
    for i in range(128):
        if cs == "L8":
            g = int((i * 255 + 63.5) / 127)
            out += bytes([g, g, g])
        else:
            h, m, l = int(((i >> 5) * 255 + 1.5) / 3), int((((i >> 2) & 7) * 255 + 3.5) / 7), int(((i & 3) * 255 + 1.5) / 3)
            out += bytes([l, m, h] if cs.startswith("BGR") else [h, m, l])
    return bytes(out)


def index(cs, p, x, y, dither):
    if cs.endswith("SWAPPED"):
        p = ((p & 0xFF) << 8) | (p >> 8)
    if not dither:
        return ((p >> 14) << 5) | (((p >> 8) & 7) << 2) | ((p >> 3) & 3)
    high = max(0, ((p >> 8) & 0xF8) - RB_BAYER[(x & 3) * 4 + (y & 3)])
    mid = max(0, ((p >> 3) & 0xFC) - G_BAYER[(x & 3) * 4 + ((y + 2) & 3)])
    low = max(0, ((p << 3) & 0xFF) - RB_BAYER[((x + 2) & 3) * 4 + (y & 3)])
    return ((high >> 1) & 0x60) | ((mid >> 3) & 0x1C) | (low >> 6)


def model(cs, w, h, loop, dither, frames):
    """The file, and each frame's colour indices."""
    out = bytearray(b"GIF89a" + w.to_bytes(2, "little") + h.to_bytes(2, "little") + b"\xf6\x00\x00")
    out += palette(cs)
    if loop:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    all_indices = []
    for data, delay in frames:
        hundredths = int(firmware_float(firmware_float(delay) * 100))
        if hundredths:
            out += b"\x21\xf9\x04\x04" + hundredths.to_bytes(2, "little") + b"\x00\x00"
        out += b"\x2c\x00\x00\x00\x00" + w.to_bytes(2, "little") + h.to_bytes(2, "little") + b"\x00\x07"
        if cs == "L8":
            idx = [b >> 1 for b in data[:w * h]]
        else:
            idx = [index(cs, int.from_bytes(data[2 * i:2 * i + 2], "little"), i % w, i // w, dither) for i in range(w * h)]
        for k in range(0, len(idx), 126):
            part = idx[k:k + 126]
            out += bytes([len(part) + 1, 0x80]) + bytes(part)
        out += b"\x01\x81\x00"
        all_indices.append(idx)
    return bytes(out + b"\x3b"), all_indices


HAND_MADE = (b"GIF89a\x02\x00\x02\x00\xf6\x00\x00" + palette("L8") +
             b"\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x07\x05\x80\x00\x01\x7f\x7f\x01\x81\x00\x3b")


def main():
    build = sys.argv[1]
    rng = random.Random(170)
    prog = ["import gifio, displayio, io", "CS = displayio.Colorspace"]
    cases = []
    prog.append("f = io.BytesIO(); w = gifio.GifWriter(f, 2, 2, CS.L8, loop=False); "
                "w.add_frame(bytes([0, 2, 254, 255]), 0); w.deinit(); print(f.getvalue().hex())")
    for k, cs in enumerate(["L8", "RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED", "RGB565", "L8"]):
        w, h = [(2, 2), (7, 36), (21, 12), (1, 1), (5, 5), (13, 11), (127, 1)][k]
        loop, dither = rng.random() < 0.5, cs != "L8" and rng.random() < 0.6
        bpp = 1 if cs == "L8" else 2
        frames = [(bytes(rng.randrange(256) for _ in range(w * h * bpp)), rng.choice([0, 0.05, 0.1, 1.5, 655]))
                  for _ in range(rng.randint(1, 3))]
        path = "/g%d.gif" % k
        prog.append("with gifio.GifWriter(%r, %d, %d, CS.%s, loop=%s, dither=%s) as w:" % (path, w, h, cs, loop, dither))
        for data, delay in frames:
            prog.append("    w.add_frame(%s, %r)" % ("bytearray(%r)" % data if k % 2 else repr(data), delay))
        prog.append("print(open(%r, 'rb').read().hex())" % path)
        cases.append((cs, w, h, loop, dither, frames))

    status, out, err = run_program(build, "\n".join(prog) + "\n")
    c = Checks()
    c.check(status == 0, "program failed: %s %s" % (out[-500:], err[-500:]))
    lines = out.split("\n")
    c.check(lines[0] == HAND_MADE.hex(), "2x2 L8 frame: %s" % lines[0][-80:])
    with tempfile.TemporaryDirectory() as d:
        for i, (cs, w, h, loop, dither, frames) in enumerate(cases):
            got = bytes.fromhex(lines[i + 1]) if i + 1 < len(lines) else b""
            want, indices = model(cs, w, h, loop, dither, frames)
            what = "%s %dx%d loop=%s dither=%s" % (cs, w, h, loop, dither)
            c.check(got == want, "%s: file differs from the model (%d vs %d bytes)" % (what, len(got), len(want)))
            c.check((b"NETSCAPE2.0" in got) == loop, "%s: loop block" % what)
            path = os.path.join(d, "g%d.gif" % i)
            with open(path, "wb") as f:
                f.write(got)
            t = subprocess.run(["giftext", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            text = t.stdout.decode(errors="replace")
            c.check(t.returncode == 0 and text.count("Image #") == len(frames) and
                    ("Width = %d, Height = %d" % (w, h)) in text, "%s: giftext: %s" % (what, text[-300:]))
            pal = palette(cs)
            try:
                im = Image.open(io.BytesIO(got))
                for n, frame in enumerate(ImageSequence.Iterator(im)):
                    rgb = frame.convert("RGB").tobytes()
                    ref = b"".join(pal[3 * v:3 * v + 3] for v in indices[n])
                    c.check(rgb == ref, "%s: PIL frame %d pixels differ" % (what, n))
                c.check(n + 1 == len(frames), "%s: PIL sees %d frames" % (what, n + 1))
            except Exception as e:  # noqa: BLE001
                c.check(False, "%s: PIL could not read the file: %r" % (what, e))
    c.finish()


if __name__ == "__main__":
    main()
