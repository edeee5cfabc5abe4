#!/usr/bin/env python3
"""Open files on the drive are locked: removing, renaming, renaming over or opening for writing a
file that is open is refused with EIO, while several readers may share one file. After each
attempt a second file is written and the open one written further and closed: fsck.fat must find
the image clean and both files must hold what was written (checked with mtools)."""
import os
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

# Each case: (name, setup mode of the file that stays open, the conflicting step, expected result).
# The step runs with /a1 open in that mode and 3000 bytes written (and flushed when writing).
CASES = [
    ("remove", "w", "os.remove('/a1')", "5"),
    ("rename over", "w", "open('/c1', 'w').close(); os.rename('/c1', '/a1')", "5"),
    ("rename away", "w", "os.rename('/a1', '/c2')", "5"),
    ("open for writing", "w", "open('/a1', 'w')", "5"),
    ("open for appending", "w", "open('/a1', 'a')", "5"),
    ("open for update", "w", "open('/a1', 'r+')", "5"),
    ("open for reading while written", "w", "open('/a1', 'r')", "5"),
    ("create new over it", "w", "open('/a1', 'x')", "17"),
    ("remove while read", "r", "os.remove('/a1')", "5"),
    ("rename over while read", "r", "open('/c1', 'w').close(); os.rename('/c1', '/a1')", "5"),
    ("open for writing while read", "r", "open('/a1', 'w')", "5"),
    ("second reader", "r", "g = open('/a1'); print(len(g.read())); g.close()", "ok"),
]

PROGRAM = r"""
import os
with open('/a1', 'w') as f:
    f.write('A' * 3000)
mode = %r
f = open('/a1', mode)
if mode == 'w':
    f.write('a' * 3000)
    f.flush()
try:
    %s
    print('ok')
except OSError as e:
    print(e.errno)
with open('/b1', 'w') as g:
    g.write('b' * 5000)
if mode == 'w':
    f.write('z' * 3000)
f.close()
print(sorted(os.listdir('/')))
"""


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, timeout=60)


def main():
    zn_run = os.path.join(sys.argv[1], "zn-run")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, mode, step, want in CASES:
            img = os.path.join(tmp, "flash.img")
            if os.path.exists(img):
                os.remove(img)
            p = run([zn_run, "--flash", img, "-c", PROGRAM % (mode, step)])
            lines = p.stdout.decode().replace("\r\n", "\n").splitlines()
            problems = []
            if p.returncode != 0 or len(lines) < 2 or lines[-2] != want:
                problems.append("result %r %r" % (lines, p.stderr.decode()[-300:]))
            fsck = run(["fsck.fat", "-n", img])
            if fsck.returncode != 0:
                problems.append("fsck: " + fsck.stdout.decode()[-600:])
            b1 = run(["mtype", "-i", img, "::/b1"]).stdout
            if b1 != b"b" * 5000:
                problems.append("/b1 holds %d bytes, %r..." % (len(b1), b1[:20]))
            a1 = run(["mtype", "-i", img, "::/a1"]).stdout
            want_a1 = b"a" * 3000 + b"z" * 3000 if mode == "w" else b"A" * 3000
            if a1 != want_a1:
                problems.append("/a1 holds %d bytes, %r..." % (len(a1), a1[:20]))
            if problems:
                failures.append(name)
                print("FAIL:", name, "; ".join(problems))
        # Files nobody refers to any more give their locks back when collected, so opening many
        # files in turn without closing them works, also again the same file; sixteen at once is
        # the limit.
        img = os.path.join(tmp, "many.img")
        p = run([zn_run, "--flash", img, "-c",
                 "for i in range(40):\n    open('/m%d' % i, 'w').write('x')\n"
                 "def w(i):\n    open('/k%d' % (i % 3), 'w').write('x')\n"
                 "for i in range(12):\n    w(i)\n"
                 "fs = []\ntry:\n    for i in range(20):\n        fs.append(open('/n%d' % i, 'w'))\n"
                 "except OSError as e:\n    print(len(fs), e.errno)\n"])
        out = p.stdout.decode().strip()
        if p.returncode != 0 or out != "16 24":
            failures.append("many files")
            print("FAIL: many files", out, p.stderr.decode()[-300:])
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
