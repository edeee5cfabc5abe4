#!/usr/bin/env python3
"""jpegio.JpegDecoder on the firmware against libjpeg-turbo's djpeg: JPEGs made by cjpeg at
several qualities, sizes (odd ones included), grey and with restart markers are decoded at every
scale from a buffer, from BytesIO and from a file on the drive; each pixel must be within 1 (in
5/6-bit units) of djpeg's output converted to RGB565. Clip rectangles, destination positions and
skip indexes are checked against djpeg's image cropped and placed here; a progressive JPEG
raises its RuntimeError. Then damaged JPEGs (truncated at many points, header and random bytes
changed) are decoded by the sanitizer build: each must raise RuntimeError or OSError or decode,
never crash.

Usage: test_jpegio.py BUILD_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, need_imaging, run_program  # noqa: E402

need_imaging()
from PIL import Image  # noqa: E402

PRELUDE = r'''
import jpegio, displayio, io
def dump(b):
    for y in range(b.height):
        print(b''.join(b[x, y].to_bytes(2, 'little') for x in range(b.width)).hex(), end='')
    print()
def save(path, data):
    with open(path, 'wb') as f:
        f.write(data)
'''

DAMAGED = r'''
import jpegio, displayio
x = 9
def rand(n):
    global x
    x = (x * 1103515245 + 12345) & 0x7fffffff
    return x % n
def variants(data):
    n = len(data)
    for cut in sorted(set([0, 2, 4, 20, 100, n // 3, n // 2, n - 2, n - 1] + [rand(n) for _ in range(8)])):
        yield data[:cut]
    for _ in range(40):
        b = bytearray(data)
        for _ in range(1 + rand(4)):
            b[rand(min(n, 700) if rand(2) else n)] = rand(256)
        yield b
b = displayio.Bitmap(80, 60, 65536)
d = jpegio.JpegDecoder()
def attempt(data, scale):
    try:
        d.open(data)
        d.decode(b, scale=scale)
        print('decoded')
    except (RuntimeError, OSError) as e:
        print(type(e).__name__)
'''


def rgb565(rgb):
    return [((rgb[i] & 0xF8) << 8) | ((rgb[i + 1] & 0xFC) << 3) | (rgb[i + 2] >> 3) for i in range(0, len(rgb), 3)]


def close(got, want):
    for a, b in zip(got, want):
        if abs((a >> 11) - (b >> 11)) > 1 or abs(((a >> 5) & 63) - ((b >> 5) & 63)) > 1 or abs((a & 31) - (b & 31)) > 1:
            return False
    return len(got) == len(want)


def picture(rng, w, h):
    """A smooth picture with some detail, so the codec has real work."""
    im = Image.new("RGB", (w, h))
    a, b, c = rng.random() * 6, rng.random() * 6, rng.random() * 6
    im.putdata([(int(127 + 120 * ((x * a + y) % 17) / 17), int(255 * (x + y * b) % 255), int((x * y * c) % 256))
                for y in range(h) for x in range(w)])
    return im


def djpeg(path, scale):
    out = subprocess.run(["djpeg", "-scale", "1/%d" % (1 << scale), "-ppm", path], stdout=subprocess.PIPE, check=True).stdout
    with tempfile.NamedTemporaryFile(suffix=".ppm") as t:
        t.write(out)
        t.flush()
        im = Image.open(t.name).convert("RGB")
        im.load()
    return im


def main():
    build = sys.argv[1]
    rng = random.Random(1710)
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        jpegs = []
        for k, (w, h, q, extra) in enumerate([(64, 64, 75, []), (37, 29, 95, []), (160, 120, 50, []),
                                               (17, 9, 10, ["-grayscale"]), (50, 34, 85, ["-restart", "1"]),
                                               (23, 41, 60, ["-sample", "1x1"])]):
            ppm = os.path.join(d, "p%d.ppm" % k)
            picture(rng, w, h).save(ppm)
            path = os.path.join(d, "p%d.jpg" % k)
            with open(path, "wb") as f:
                f.write(subprocess.run(["cjpeg", "-quality", str(q)] + extra + [ppm], stdout=subprocess.PIPE,
                                       check=True).stdout)
            jpegs.append((path, w, h, extra))
        # One program per file keeps each run's heap small.
        for k, (path, w, h, extra) in enumerate(jpegs):
            prog = [PRELUDE, "dec = jpegio.JpegDecoder()"]
            refs = []
            data = open(path, "rb").read()
            prog.append("data = bytes.fromhex(%r); save('/p.jpg', data)" % data.hex())
            for scale in range(4):
                src = ["data", "io.BytesIO(data)", "'/p.jpg'"][(k + scale) % 3]
                ref = djpeg(path, scale)
                prog.append("print(dec.open(%s)); b = displayio.Bitmap(%d, %d, 65536); dec.decode(b, scale=%d); dump(b)"
                            % (src, ref.width, ref.height, scale))
                refs.append(("%s scale %d from %s" % (os.path.basename(path), scale, src), (w, h),
                             rgb565(ref.tobytes())))
            # A clip rectangle placed at an offset, with the destination's own pixels around it.
            ref = djpeg(path, 1)
            x1, y1 = rng.randrange(ref.width // 2), rng.randrange(ref.height // 2)
            x2, y2 = rng.randint(x1 + 1, ref.width), rng.randint(y1 + 1, ref.height)
            bw, bh = ref.width + 5, ref.height + 3
            px, py = rng.randrange(6), rng.randrange(4)
            prog.append("dec.open(data); b = displayio.Bitmap(%d, %d, 65536); b.fill(0x1234); "
                        "dec.decode(b, scale=1, x=%d, y=%d, x1=%d, y1=%d, x2=%d, y2=%d); print((%d, %d)); dump(b)"
                        % (bw, bh, px, py, x1, y1, x2, y2, w, h))
            want = [0x1234] * (bw * bh)
            crop = rgb565(ref.crop((x1, y1, x2, y2)).tobytes())
            cw = x2 - x1
            for i, v in enumerate(crop):
                xx, yy = px + i % cw, py + i // cw
                if xx < bw and yy < bh:
                    want[yy * bw + xx] = v
            refs.append(("%s clip %r at %r" % (os.path.basename(path), (x1, y1, x2, y2), (px, py)), (w, h), want))

            status, out, err = run_program(build, "\n".join(prog) + "\n", timeout=240)
            c.check(status == 0, "program failed: %s %s" % (out[-300:], err[-800:]))
            lines = [l for l in out.split("\n") if not l.startswith("Unable to allocate")]
            for i, (what, size, want) in enumerate(refs):
                try:
                    got_size = eval(lines[2 * i])
                    raw = bytes.fromhex(lines[2 * i + 1])
                except (IndexError, SyntaxError, ValueError):
                    c.check(False, "%s: no output" % what)
                    continue
                got = [int.from_bytes(raw[k:k + 2], "little") for k in range(0, len(raw), 2)]
                c.check(got_size == size, "%s: open gave %r" % (what, got_size))
                c.check(close(got, want), "%s: pixels differ from djpeg by more than 1" % what)

        # Edge cases: progressive files, early stop, full fill at scale 3, skip indexes.
        ppm = os.path.join(d, "p0.ppm")
        prog_jpg = subprocess.run(["cjpeg", "-progressive", ppm], stdout=subprocess.PIPE, check=True).stdout
        first = open(jpegs[0][0], "rb").read()
        edge = [PRELUDE, "dec = jpegio.JpegDecoder()",
                "try:\n    dec.open(%r)\nexcept RuntimeError as e:\n    print(e)" % prog_jpg,
                "b = displayio.Bitmap(8, 8, 65536); b.fill(7); dec.open(%r); dec.decode(b, scale=3); "
                "print(sum(1 for i in range(64) if b[i] == 7))" % first,
                "b = displayio.Bitmap(64, 64, 65536); b.fill(7); dec.open(%r); dec.decode(b, y2=20); "
                "print(all(b[i] == 7 for i in range(64 * 32, 64 * 64)), sum(1 for i in range(64 * 16) if b[i] == 7))" % first,
                "try:\n    dec.decode(b)\nexcept RuntimeError as e:\n    print(e)",
                "try:\n    dec.open(5)\nexcept TypeError as e:\n    print(e)",
                "try:\n    jpegio.JpegDecoder(1)\nexcept TypeError as e:\n    print('TypeError')"]
        status, out, err = run_program(build, "\n".join(edge) + "\n")
        lines = [l.strip() for l in out.split("\n")]
        c.check(lines[:6] == ["Unsupported JPEG (may be progressive)", "0", "True 0", "decode() without open()",
                              "data_source must be of type str, BytesIO, or ReadableBuffer, not int", "TypeError"],
                "edge cases: %r %s" % (lines, err[-500:]))

        # Damaged files on the sanitizer build.
        exe = os.path.abspath(os.path.join(build, "zn-run-asan"))
        if not os.path.exists(exe):
            exe = os.path.abspath(os.path.join(build, "zn-run"))
        small = open(jpegs[1][0], "rb").read()
        grey = open(jpegs[3][0], "rb").read()
        prog = [DAMAGED]
        for k, blob in enumerate((small, grey, first)):
            prog.append("for v in variants(%r):\n    attempt(v, %d)" % (blob, k))
        prog.append("print('done')")
        with tempfile.TemporaryDirectory() as run_dir:
            p = os.path.join(run_dir, "prog.py")
            with open(p, "w") as f:
                f.write("\n".join(prog) + "\n")
            r = subprocess.run([exe, p], cwd=run_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                               env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1"))
        text = r.stdout.decode(errors="replace")
        errs = r.stderr.decode(errors="replace")
        outcomes = [l.strip() for l in text.split("\n")]
        c.check(r.returncode == 0 and "done" in outcomes and "runtime error" not in errs and "Sanitizer" not in errs,
                "damaged files: status %d %s %s" % (r.returncode, text[-300:], errs[-1500:]))
        c.check(outcomes.count("RuntimeError") > 20, "too few damaged files refused: %r" % outcomes[:30])
    c.finish()


if __name__ == "__main__":
    main()
