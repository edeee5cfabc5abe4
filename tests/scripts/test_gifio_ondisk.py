#!/usr/bin/env python3
"""gifio.OnDiskGif on the firmware against GIFs made by ImageMagick: still and animated images
(frames smaller than the canvas, restored to the background), interlaced, with local colour
tables and up to 256 colours, at several sizes. Every frame played into the 16-bit canvas is
compared with PIL's frames, the last (without disposal) also with giflib's gif2rgb output (both
converted to the canvas's byte-swapped RGB565); the palette mode's indices and Palette
colours with PIL's; frame count and delays with the files' own. Then damaged files (truncated
at many points, header fields and random bytes changed) are played by the sanitizer build: each
must raise ValueError or OSError or play, never crash; a canvas wider than 320 pixels raises
ValueError naming width.

Usage: test_gifio_ondisk.py BUILD_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, need_imaging, run_program  # noqa: E402

need_imaging()
from PIL import Image, ImageSequence  # noqa: E402

PLAY = r'''
import gifio
def dump16(b):
    print(b''.join(b[i].to_bytes(2, 'little') for i in range(b.width * b.height)).hex())
def play(path, frames):
    g = gifio.OnDiskGif(path)
    print(g.width, g.height, g.frame_count, round(g.duration * 1000), round(g.min_delay * 1000), round(g.max_delay * 1000))
    for _ in range(frames):
        print(round(g.next_frame() * 1000))
        dump16(g.bitmap)
    g.deinit()
    g = gifio.OnDiskGif(open(path, 'rb'), use_palette=True)
    g.next_frame()
    b, p = g.bitmap, g.palette
    print(bytes(b[i] for i in range(b.width * b.height)).hex())
    print(','.join('%06x' % p[i] for i in range(256)))
'''

DAMAGED = r'''
import gifio
def attempt(data):
    with open('/d.gif', 'wb') as f:
        f.write(data)
    try:
        with open('/d.gif', 'rb') as f:
            g = gifio.OnDiskGif(f)
            for _ in range(g.frame_count + 2):
                g.next_frame()
            g.deinit()
        print('played')
    except (ValueError, OSError) as e:
        print(type(e).__name__)
x = 171
def rand(n):
    global x
    x = (x * 1103515245 + 12345) & 0x7fffffff
    return x % n
def variants(data):
    n = len(data)
    for cut in sorted(set([0, 1, 6, 10, 13, 20, n // 3, n // 2, n - 2, n - 1] + [rand(n) for _ in range(6)])):
        yield data[:cut]
    for pos, val in [(6, 0xff), (7, 0x7f), (8, 0), (9, 0), (10, 0x87), (10, 0)]:
        b = bytearray(data)
        b[pos] = val
        yield b
    for _ in range(40):
        b = bytearray(data)
        for _ in range(1 + rand(6)):
            b[13 + rand(n - 13)] = rand(256)
        yield b
'''


def shown565(rgb):
    """RGB bytes as the canvas holds them: RGB565 with its two bytes exchanged."""
    out = []
    for i in range(0, len(rgb), 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        v = ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)
        out.append(((v & 0xFF) << 8) | (v >> 8))
    return out


def make_gifs(d, rng):
    """(name, path) of GIFs made by ImageMagick from random pictures."""
    gifs = []
    def noise(path, w, h, colours):
        pal = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(colours)]
        im = Image.new("RGB", (w, h))
        im.putdata([pal[rng.randrange(colours)] for _ in range(w * h)])
        im.save(path)
    for name, w, h, colours, extra in [("still", 23, 17, 200, []), ("interlaced", 40, 31, 60, ["-interlace", "GIF"]),
                                        ("tiny", 1, 1, 2, []), ("wide", 320, 3, 256, [])]:
        png = os.path.join(d, name + ".png")
        noise(png, w, h, colours)
        out = os.path.join(d, name + ".gif")
        subprocess.run(["convert", png] + extra + [out], check=True)
        gifs.append((name, out))
    frames = []
    for k in range(4):
        png = os.path.join(d, "f%d.png" % k)
        noise(png, 19, 13, 30)
        frames.append(png)
    out = os.path.join(d, "anim.gif")
    subprocess.run(["convert", "-loop", "0", "-delay", "10", frames[0], "-delay", "35", frames[1], "-delay", "0",
                    frames[2], "-delay", "120", frames[3], "+map", out], check=True)
    gifs.append(("animated", out))
    # Frames smaller than the canvas, two of them restored to the background afterwards.
    out = os.path.join(d, "disposal.gif")
    subprocess.run(["convert", "-size", "20x14", "xc:red", "-dispose", "Background", "(", "-size", "8x6", "xc:blue",
                    "-repage", "+3+3", ")", "(", "-size", "5x5", "xc:lime", "-repage", "+10+6", ")", "-dispose", "None",
                    "(", "-size", "4x4", "xc:yellow", "-repage", "+1+9", ")", "-set", "delay", "10", "-loop", "0", out],
                   check=True)
    gifs.append(("disposal", out))
    return gifs


def check_played(c, name, path, lines):
    im = Image.open(path)
    pil_frames = [f.convert("RGB").tobytes() for f in ImageSequence.Iterator(im)]
    delays = []
    for f in ImageSequence.Iterator(Image.open(path)):
        delays.append(f.info.get("duration", 0))
    w, h, count, dur, dmin, dmax = map(int, lines[0].split())
    c.check((w, h) == im.size, "%s: size %r" % (name, (w, h)))
    c.check(count == len(pil_frames), "%s: frame_count %d, PIL %d" % (name, count, len(pil_frames)))
    c.check((dur, dmin, dmax) == (sum(delays), min(delays), max(delays)),
            "%s: delays %r vs %r" % (name, (dur, dmin, dmax), delays))
    n = len(pil_frames) + 1
    for k in range(n):
        delay = int(lines[1 + 2 * k])
        raw = bytes.fromhex(lines[2 + 2 * k])
        got = [int.from_bytes(raw[i:i + 2], "little") for i in range(0, len(raw), 2)]
        want = pil_frames[k % len(pil_frames)]
        c.check(delay == delays[k % len(delays)], "%s: frame %d delay %d" % (name, k, delay))
        c.check(got == shown565(want), "%s: frame %d pixels differ from PIL" % (name, k))
        # gif2rgb paints every frame over the last one, without disposal.
        if k == len(pil_frames) - 1 and name != "disposal":
            with tempfile.NamedTemporaryFile(suffix=".rgb") as t:
                subprocess.run(["gif2rgb", "-1", "-o", t.name, path], check=True)
                rgb = open(t.name, "rb").read()
            c.check(got == shown565(rgb), "%s: last frame differs from gif2rgb" % name)
    idx = bytes.fromhex(lines[1 + 2 * n])
    pal = [int(x, 16) for x in lines[2 + 2 * n].split(",")]
    first = pil_frames[0]
    rgb = b"".join(pal[i].to_bytes(3, "big") for i in idx)
    c.check(rgb == first, "%s: palette mode pixels differ from PIL" % name)
    return 3 + 2 * n


def main():
    build = sys.argv[1]
    rng = random.Random(171)
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        gifs = make_gifs(d, rng)
        prog = [PLAY]
        for name, path in gifs:
            data = open(path, "rb").read()
            frames = len(list(ImageSequence.Iterator(Image.open(path))))
            prog.append("with open('/%s.gif', 'wb') as f:\n    f.write(bytes.fromhex(%r))" % (name, data.hex()))
            prog.append("play('/%s.gif', %d)" % (name, frames + 1))
        prog.append("try:\n    with open('/x.txt', 'w') as f:\n        f.write('x')\n    gifio.OnDiskGif(open('/x.txt'))\nexcept TypeError as e:\n    print(e)")
        status, out, err = run_program(build, "\n".join(prog) + "\n")
        c.check(status == 0, "program failed: %s %s" % (out[-300:], err[-800:]))
        lines = out.split("\n")
        pos = 0
        for name, path in gifs:
            try:
                pos += check_played(c, name, path, lines[pos:])
            except (IndexError, ValueError) as e:
                c.check(False, "%s: output unreadable (%r)" % (name, e))
                break
        c.check("file must be a file opened in byte mode" in out, "text file accepted")

        # Damaged files on the sanitizer build (or the plain one where there is none).
        exe = os.path.abspath(os.path.join(build, "zn-run-asan"))
        anim = open(dict(gifs)["animated"], "rb").read()
        still = open(dict(gifs)["interlaced"], "rb").read()
        wide = bytearray(still)
        wide[6:8] = (321).to_bytes(2, "little")
        prog = [DAMAGED, "with open('/w.gif', 'wb') as f:\n    f.write(%r)" % bytes(wide),
                "try:\n    gifio.OnDiskGif('/w.gif')\nexcept ValueError as e:\n    print(e)"]
        for blob in (anim, still):
            prog.append("for v in variants(%r):\n    attempt(v)" % blob)
        prog.append("print('done')")
        n_blobs = 2 * 62
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
        with tempfile.TemporaryDirectory() as run_dir:
            p = os.path.join(run_dir, "prog.py")
            with open(p, "w") as f:
                f.write("\n".join(prog) + "\n")
            r = subprocess.run([exe if os.path.exists(exe) else os.path.abspath(os.path.join(build, "zn-run")), p], cwd=run_dir,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240, env=env)
        text = r.stdout.decode(errors="replace")
        errs = r.stderr.decode(errors="replace")
        c.check(r.returncode == 0 and text.rstrip().endswith("done") and "runtime error" not in errs and "Sanitizer" not in errs,
                "damaged files: status %d %s %s" % (r.returncode, text[-300:], errs[-1500:]))
        c.check("width must be <= 320" in text, "a canvas of 321 pixels was accepted")
        outcomes = [line.strip() for line in text.split("\n")]
        c.check(outcomes.count("ValueError") + outcomes.count("OSError") > n_blobs // 4,
                "too few damaged files were refused: %r" % outcomes[:20])
    c.finish()


if __name__ == "__main__":
    main()
