#!/usr/bin/env python3
"""Runs one Python test program on the firmware (zn-run) and compares its output with the
expected output: the .exp file beside the program when there is one (this system's own
messages, single-precision floats), otherwise what Debian's CPython prints for it."""
import os
import subprocess
import sys

CPYTHON = "/usr/bin/python3"


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=50)
    return p.returncode, p.stdout, p.stderr


def main():
    zn_run, test = sys.argv[1], os.path.abspath(sys.argv[2])
    cwd = os.path.dirname(test)
    exp_file = os.path.splitext(test)[0] + ".exp"
    if os.path.exists(exp_file):
        with open(exp_file, "rb") as f:
            expected = f.read()
    else:
        rc, expected, err = run([CPYTHON, os.path.basename(test)], cwd)
        if rc != 0:
            sys.stderr.write("CPython failed on the test itself:\n" + err.decode(errors="replace"))
            return 1
    rc, out, err = run([zn_run, os.path.basename(test)], cwd)
    # The console turns LF into CR LF, as a serial line does; compare the text itself.
    out = out.replace(b"\r\n", b"\n")
    expected = expected.replace(b"\r\n", b"\n")
    # A program whose expected output ends in a traceback must end with status 1.
    want_rc = 1 if b"Traceback (most recent call last):" in expected else 0
    if out == expected and rc == want_rc:
        return 0
    sys.stdout.write("exit status %d\n" % rc)
    if err:
        sys.stdout.write("--- stderr\n" + err.decode(errors="replace"))
    exp_lines = expected.decode(errors="replace").splitlines()
    out_lines = out.decode(errors="replace").splitlines()
    import difflib
    sys.stdout.write("--- diff (expected, got)\n")
    for line in difflib.unified_diff(exp_lines, out_lines, "expected", "got", lineterm=""):
        sys.stdout.write(line + "\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
