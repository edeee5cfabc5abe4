#!/usr/bin/env python3
"""The internal drive against the real FAT tools: a flash file formatted by the firmware's drive
creation passes fsck.fat and holds the first files; files written from Python read back identically
through mtools; files put on by mtools read back identically in Python; a second boot keeps them."""
import os
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def pattern(seed, size):
    return bytes(((i * 7 + seed * 13 + (i >> 9)) & 0xFF) for i in range(size))


# Files the firmware writes: (path, seed, size). Sizes cross cluster, sector and 64 KiB page
# boundaries; the chunked writes below mirror pattern().
WRITTEN = [("/lib/small.bin", 1, 100), ("/lib/sector.bin", 2, 512), ("/big.bin", 3, 150000),
           ("/d1/d2/deep.bin", 4, 3000), ("/Long File Name.dat", 5, 1234)]

WRITER = r"""
import os
def pattern(seed, start, n):
    b = bytearray(n)
    for k in range(n):
        i = start + k
        b[k] = (i * 7 + seed * 13 + (i >> 9)) & 0xFF
    return b
os.mkdir('/d1')
os.mkdir('/d1/d2')
for path, seed, size in %r:
    with open(path, 'wb') as f:
        pos = 0
        while pos < size:
            n = min(4096, size - pos)
            f.write(pattern(seed, pos, n))
            pos += n
with open('/notes.txt', 'w') as f:
    f.write('line one\nline two\n')
os.rename('/notes.txt', '/lib/notes.txt')
with open('/gone.txt', 'w') as f:
    f.write('temporary')
os.remove('/gone.txt')
print(sorted(os.listdir('/')))
"""

READER = r"""
import os
def check(path):
    total = 0
    n = 0
    with open(path, 'rb') as f:
        while True:
            chunk = f.read(2048)
            if not chunk:
                break
            for b in chunk:
                total = (total * 31 + b) & 0xFFFFFF
            n += len(chunk)
    return n, total
print(check('/host.bin'))
print(open('/lib/host.txt').read())
with open('/lib/notes.txt', 'a') as f:
    f.write('line three\n')
print(sorted(os.listdir('/lib')))
"""


def checksum(data):
    total = 0
    for b in data:
        total = (total * 31 + b) & 0xFFFFFF
    return len(data), total


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, timeout=120, **kw)


def main():
    build = sys.argv[1]
    zn_run = os.path.join(build, "zn-run")
    if not os.path.exists(zn_run):
        print("zn-run not built; nothing to test")
        return 0
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)
            print("FAIL:", what)

    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "flash.img")
        # First boot on blank flash: the drive is created.
        p = run([zn_run, "--flash", img, "-c", "pass"])
        expect(p.returncode == 0, "first boot: %r" % p.stderr)
        p = run(["fsck.fat", "-n", "-v", img])
        expect(p.returncode == 0, "fsck of the new drive: %s" % p.stdout.decode()[-800:])
        p = run(["minfo", "-i", img])
        expect(b"hidden sectors: 1" in p.stdout, "the volume starts at block 1 of the disk")
        p = run(["mlabel", "-s", "-i", img, "::"])
        expect(b"VELVANEIO" in p.stdout, "label: %r" % p.stdout)
        p = run(["mdir", "-a", "-b", "-i", img, "::/"])
        listing = sorted(p.stdout.decode().split())
        expect(listing == ["::/code.py", "::/lib/", "::/sd/", "::/settings.toml"], "root: %r" % listing)
        p = run(["mtype", "-i", img, "::/code.py"])
        expect(p.stdout == b'print("Hello World!")\n', "code.py: %r" % p.stdout)
        p = run(["mdir", "-a", "-b", "-i", img, "::/sd"])
        expect(p.stdout.decode().split() == ["::/sd/placeholder.txt"], "sd: %r" % p.stdout)
        p = run(["mtype", "-i", img, "::/sd/placeholder.txt"])
        expect(p.stdout == b"SD cards mounted at /sd will hide this file from Python.\n", "placeholder: %r" % p.stdout)
        out = os.path.join(tmp, "settings.toml")
        p = run(["mcopy", "-n", "-i", img, "::/settings.toml", out])
        expect(p.returncode == 0 and os.path.getsize(out) == 0, "empty settings.toml")

        # Files written from Python read back identically with mcopy.
        p = run([zn_run, "--flash", img, "-c", WRITER % (WRITTEN,)])
        expect(p.returncode == 0, "writer: %r %r" % (p.stdout, p.stderr))
        p = run(["fsck.fat", "-n", img])
        expect(p.returncode == 0, "fsck after writes: %s" % p.stdout.decode()[-800:])
        for path, seed, size in WRITTEN:
            out = os.path.join(tmp, "out.bin")
            p = run(["mcopy", "-n", "-i", img, "::" + path, out])
            ok = p.returncode == 0 and open(out, "rb").read() == pattern(seed, size)
            expect(ok, "read back %s" % path)
        p = run(["mtype", "-i", img, "::/lib/notes.txt"])
        expect(p.stdout == b"line one\nline two\n", "renamed notes: %r" % p.stdout)
        p = run(["mdir", "-b", "-i", img, "::/gone.txt"])
        expect(p.returncode != 0, "removed file is gone")

        # Files put on by the host read back identically in Python; a second boot keeps all.
        host_bin = pattern(9, 70000)
        with open(os.path.join(tmp, "host.bin"), "wb") as f:
            f.write(host_bin)
        with open(os.path.join(tmp, "host.txt"), "w") as f:
            f.write("from the host")
        run(["mcopy", "-o", "-i", img, os.path.join(tmp, "host.bin"), "::/host.bin"])
        run(["mcopy", "-o", "-i", img, os.path.join(tmp, "host.txt"), "::/lib/host.txt"])
        p = run([zn_run, "--flash", img, "-c", READER])
        lines = p.stdout.decode().replace("\r\n", "\n").splitlines()
        expect(p.returncode == 0 and len(lines) == 3, "reader: %r %r" % (p.stdout, p.stderr))
        if len(lines) == 3:
            expect(lines[0] == str(checksum(host_bin)), "host.bin in Python: %s" % lines[0])
            expect(lines[1] == "from the host", "host.txt in Python: %s" % lines[1])
            expect(lines[2] == str(sorted(["host.txt", "notes.txt", "sector.bin", "small.bin"])), "lib: %s" % lines[2])
        p = run(["mtype", "-i", img, "::/lib/notes.txt"])
        expect(p.stdout == b"line one\nline two\nline three\n", "appended notes: %r" % p.stdout)
        p = run(["fsck.fat", "-n", img])
        expect(p.returncode == 0, "fsck at the end: %s" % p.stdout.decode()[-800:])
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
