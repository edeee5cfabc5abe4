#!/usr/bin/env python3
"""Runs each benchmark program of tests/bench under the firmware's zn-run and under Debian's
CPython in the same run, and prints both times, their ratio (zn-run / CPython) and the geometric
mean of the ratios. Usage: bench.py ZN_RUN [PROGRAM ...]"""
import glob
import math
import os
import subprocess
import sys
import time

CPYTHON = "/usr/bin/python3"


def best_of(cmd, runs):
    best = None
    out = None
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            return None, p.stdout + p.stderr
        out = p.stdout
        best = dt if best is None else min(best, dt)
    return best, out


def main():
    zn_run = sys.argv[1]
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "bench")
    programs = sys.argv[2:] or sorted(glob.glob(os.path.join(here, "*.py")))
    runs = int(os.environ.get("BENCH_RUNS", "3"))
    ratios = []
    print("%-16s %10s %10s %8s" % ("program", "zn-run s", "cpython s", "ratio"))
    for prog in programs:
        name = os.path.splitext(os.path.basename(prog))[0]
        # Interleaved, best of each: a busy machine slows both alike.
        t_zn = t_py = None
        for _ in range(runs):
            a, out_zn = best_of([zn_run, prog], 1)
            b, out_py = best_of([CPYTHON, prog], 1)
            if a is None or b is None:
                t_zn = t_py = None
                break
            t_zn = a if t_zn is None else min(t_zn, a)
            t_py = b if t_py is None else min(t_py, b)
        if t_zn is None or t_py is None:
            print("%-16s failed: %s" % (name, (out_zn or out_py or b"")[-200:].decode(errors="replace")))
            continue
        same = out_zn.replace(b"\r\n", b"\n") == out_py
        ratio = t_zn / t_py
        ratios.append(ratio)
        print("%-16s %10.3f %10.3f %8.2f%s" % (name, t_zn, t_py, ratio, "" if same else "  (output differs)"))
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("%-16s %10s %10s %8.2f" % ("geometric mean", "", "", geo))


if __name__ == "__main__":
    main()
