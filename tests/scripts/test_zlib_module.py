#!/usr/bin/env python3
"""zlib.decompress on the firmware against streams made here by CPython's zlib and gzip: zlib,
gzip and raw DEFLATE at several levels and sizes (outputs from empty to beyond the 32 KB window,
so long back-references and repeated buffer growth are exercised); then damaged streams:
truncated, with a wrong checksum or gzip length, with a bad header, with the wrong wbits and with
flipped bits. Damage must give ValueError with the kit's status (-3 corrupt, -4 checksum), never
a crash.

The data is made by a small generator written the same way in CPython and in the firmware's
program, so the firmware compares its result with the original in place.

Usage: test_zlib_module.py BUILD_DIR
"""
import gzip
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, run_program  # noqa: E402

# The same text runs on CPython (to compress) and on the firmware (to compare).
GENERATOR = r'''
WORDS = [b'alpha ', b'beta ', b'gamma ', b'delta\n', b'epsilon ', b'zeta, ', b'eta ', b'theta. ']
def noise(n, x):
    # n bytes of a small generator from x, in pieces of at most 1024 bytes.
    while n > 0:
        k = min(n, 1024)
        out = bytearray(k)
        for i in range(k):
            x = (x * 75 + 74) % 65537
            out[i] = x & 255
        yield bytes(out)
        n -= k
def chunks(kind, n):
    if kind == 'zeros':
        while n > 0:
            yield bytes(min(n, 1024))
            n -= 1024
    elif kind == 'ramp':
        for p in range(0, n, 1004):
            yield bytes(i % 251 for i in range(p, min(n, p + 1004)))
    elif kind == 'text':
        x = 12345
        while n > 0:
            out = bytearray()
            while len(out) < min(n, 1024):
                x = (x * 75 + 74) % 65537
                out += WORDS[x & 7]
            out = out[:min(n, 1024)]
            yield bytes(out)
            n -= len(out)
    elif kind == 'noise':
        yield from noise(n, 12345)
    else:
        # 'repeat': a block of noise and the same block again, so back-references reach far.
        yield from noise(n // 2, 777)
        yield from noise(n - n // 2, 777)
def same(r, kind, n):
    if len(r) != n:
        return False
    pos = 0
    for c in chunks(kind, n):
        if r[pos:pos + len(c)] != c:
            return False
        pos += len(c)
    return True
'''
exec(GENERATOR)


def make(kind, n):
    return b"".join(chunks(kind, n))



SIZES = {"zeros": [0, 1, 1000, 40000], "ramp": [1, 300, 5000, 40000], "text": [1, 300, 5000, 40000],
         "noise": [1, 300, 5000], "repeat": [32000]}
LEVELS = [0, 1, 6, 9]


def compress(data, fmt, level):
    if fmt == "zlib":
        return zlib.compress(data, level)
    if fmt == "gzip":
        return gzip.compress(data, level, mtime=0)
    c = zlib.compressobj(level, zlib.DEFLATED, -15 if fmt == "raw" else -9)
    return c.compress(data) + c.flush()


WBITS = {"zlib": [None, 15], "gzip": [31], "raw": [-15], "raw9": [-9]}


def good_cases():
    cases = []
    for kind, sizes in SIZES.items():
        for n in sizes:
            for level in LEVELS:
                if (level == 0 and n > 5000) or (kind == "repeat" and level != 6):
                    continue
                for fmt in ("zlib", "gzip", "raw") + (("raw9",) if level == 6 else ()):
                    stream = compress(make(kind, n), fmt, level)
                    if len(stream) > 20000:
                        # The program's own copy of the stream must fit the board's heap.
                        continue
                    for wb in WBITS[fmt]:
                        cases.append((kind, n, wb, stream))
    return cases


def damaged_cases():
    """(label, stream, wbits, what is acceptable): 'status:-3', 'status:-4', 'neg' or 'any'."""
    rnd = random.Random(5)
    cases = []
    text = make("text", 5000)
    streams = {"zlib": (zlib.compress(text, 6), None), "gzip": (gzip.compress(text, 6, mtime=0), 31),
               "raw": (compress(text, "raw", 6), -15)}
    for fmt, (s, wb) in streams.items():
        for cut in (0, 1, 2, 5, len(s) // 3, len(s) // 2, len(s) - 5, len(s) - 1):
            if fmt == "raw" and cut >= len(s) - 1:
                continue
            cases.append(("%s cut %d" % (fmt, cut), s[:cut], wb, "status:-3"))
        if fmt != "raw":
            cases.append(("%s last byte" % fmt, s[:-1] + bytes([s[-1] ^ 1]), wb, "status:-4"))
            trailer = 4 if fmt == "zlib" else 8
            cases.append(("%s first check byte" % fmt, s[:-trailer] + bytes([s[-trailer] ^ 0x80]) + s[-trailer + 1:],
                          wb, "status:-4"))
        cases.append(("%s header" % fmt, bytes([s[0] ^ 0x55]) + s[1:], wb, "neg" if fmt == "raw" else "status:-3"))
        start = 10 if fmt == "gzip" else 2 if fmt == "zlib" else 0
        for i in range(40):
            b = bytearray(s)
            for _ in range(rnd.choice((1, 1, 2, 8))):
                p = rnd.randrange(start, len(b))
                b[p] ^= 1 << rnd.randrange(8)
            cases.append(("%s flip %d" % (fmt, i), bytes(b), wb, "any" if fmt == "raw" else "neg"))
        cases.append(("%s garbage" % fmt, bytes(rnd.randrange(256) for _ in range(300)), wb, "any"))
    zs, gs, rs = streams["zlib"][0], streams["gzip"][0], streams["raw"][0]
    cases.append(("gzip as zlib", gs, None, "neg"))
    cases.append(("gzip wbits 15", gs, 15, "neg"))
    cases.append(("zlib as gzip", zs, 31, "neg"))
    cases.append(("raw as zlib", rs, None, "neg"))
    cases.append(("gzip fextra", gzip_with_extra(text), 31, "ok"))
    cases.append(("zlib trailing bytes", zs + b"tail", None, "ok"))
    cases.append(("preset dictionary", dict_stream(), None, "status:-3"))
    cases.append(("issue vector", bytes.fromhex("789c63601805a360140c77000003e80001"), None, "zeros1000"))
    cases.append(("empty", b"", None, "status:-3"))
    cases.append(("distance too far", bytes.fromhex("6300820100"), -15, "neg"))
    return cases


def gzip_with_extra(data):
    """A gzip member with an extra field, a name and a comment in its header."""
    body = compress(data, "raw", 6)
    head = bytes([0x1F, 0x8B, 8, 0x04 | 0x08 | 0x10, 0, 0, 0, 0, 0, 3]) + (5).to_bytes(2, "little") + b"extra"
    head += b"name.txt\0" + b"a comment\0"
    return head + body + zlib.crc32(data).to_bytes(4, "little") + len(data).to_bytes(4, "little")


def dict_stream():
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"alpha beta gamma")
    return c.compress(b"alpha beta gamma delta") + c.flush()


PROGRAM_HEAD = GENERATOR + r'''
import zlib
def run(label, hexdata, wbits):
    data = bytes.fromhex(hexdata)
    try:
        r = zlib.decompress(data) if wbits is None else zlib.decompress(data, wbits)
    except ValueError as e:
        return 'status:%d' % e.args[0]
    if type(r) is not bytearray:
        return 'type:' + type(r).__name__
    return r
'''


def batches(items, budget=10000):
    """Cases in groups whose streams (and outputs of 32 KB and more, each in a program of its own)
    fit the board's heap beside the program."""
    batch, size = [], 0
    for it in items:
        n = len(it[-1])
        if isinstance(it[1], int) and it[1] >= 32000:
            n = budget
        if batch and size + n > budget:
            yield batch
            batch, size = [], 0
        batch.append(it)
        size += n
    if batch:
        yield batch


def main():
    c = Checks()
    build = sys.argv[1]
    good = good_cases()
    for batch in batches(good):
        lines = [PROGRAM_HEAD]
        for kind, n, wb, stream in batch:
            lines.append("r = None")
            lines.append("r = run('', %r, %r)" % (stream.hex(), wb))
            lines.append("print(%r, %d, %r, r if isinstance(r, str) else 'same' if same(r, %r, %d) else len(r))"
                         % (kind, n, wb, kind, n))
        rc, out, err = run_program(build, "\n".join(lines) + "\n")
        c.check(rc == 0, "good streams ran: %s %s" % (out[-300:], err))
        got = out.splitlines()
        for (kind, n, wb, stream), line in zip(batch, got):
            c.check(line.endswith(" same"), "%s %d wbits %r (%d bytes): %s" % (kind, n, wb, len(stream), line))
        c.check(len(got) == len(batch), "every good stream printed (%d of %d)" % (len(got), len(batch)))
    damaged = damaged_cases()
    for batch in batches([(label, wb, want, s) for label, s, wb, want in damaged]):
        lines = [PROGRAM_HEAD]
        for label, wb, want, s in batch:
            lines.append("r = None")
            lines.append("r = run(%r, %r, %r)" % (label, s.hex(), wb))
            lines.append("print(r if isinstance(r, str) else 'same' if same(r, 'text', 5000) "
                         "else 'zeros1000' if r == bytes(1000) else 'other')")
        lines.append("print('end')")
        rc, out, err = run_program(build, "\n".join(lines) + "\n")
        c.check(rc == 0, "damaged streams ran without a crash: %s %s" % (out[-300:], err))
        got = out.splitlines()
        c.check(got[-1:] == ["end"], "every damaged stream handled")
        for (label, wb, want, s), line in zip(batch, got):
            if want == "any":
                ok = line.startswith("status:-") or line in ("same", "other")
            elif want == "neg":
                ok = line in ("status:-3", "status:-4")
            elif want == "ok":
                ok = line == "same"
            else:
                ok = line == want
            c.check(ok, "%s: %s, wants %s" % (label, line, want))
    c.finish()


if __name__ == "__main__":
    main()
