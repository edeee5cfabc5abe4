#!/usr/bin/env python3
"""Ctrl-C on the console interrupts a busy or sleeping program: the byte arrives through the UART's
receive interrupt, which schedules a KeyboardInterrupt that the VM raises at its next jump (and
wakes a sleep's idle wait)."""
import os
import subprocess
import sys
import time

PROGRAMS = {
    "empty loop": "while True:\n    pass\n",
    "calls only": "def f(x):\n    return x + 1\nn = 0\nwhile True:\n    n = f(n)\n",
    "for loop": "for i in range(10**9):\n    pass\n",
    "caught": "try:\n    while True:\n        pass\nexcept KeyboardInterrupt:\n    print('caught')\n",
    # A sleep idles until its deadline: Ctrl-C must end it long before.
    "sleeping": "import time\ntime.sleep(60)\n",
}


def run(zn_run, source):
    p = subprocess.Popen([zn_run, "-c", source], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.3)
    p.stdin.write(b"\x03")
    p.stdin.flush()
    try:
        out, err = p.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, out
    return p.returncode, out.replace(b"\r\n", b"\n")


def main():
    zn_run = os.path.join(sys.argv[1], "zn-run")
    failures = 0
    for name, source in PROGRAMS.items():
        rc, out = run(zn_run, source)
        if name == "caught":
            ok = rc == 0 and out == b"caught\n"
        else:
            ok = rc == 1 and out.rstrip().splitlines()[-1].startswith(b"KeyboardInterrupt")
        print("%s: %s (status %s, output %r)" % (name, "ok" if ok else "FAILED", rc, out[-80:]))
        failures += not ok
    print("%d passed, %d failed" % (len(PROGRAMS) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
