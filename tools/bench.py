#!/usr/bin/env python3
"""Runs each benchmark program of tests/bench under the firmware's zn-run and under Debian's
CPython in the same run, and prints both times, their ratio (zn-run / CPython) and the geometric
mean of the ratios. Where lua5.4 is installed and tests/bench/lua holds the same program in Lua, its
time and the ratio zn-run / Lua are shown too, with their geometric mean over those programs.
Usage: bench.py ZN_RUN [PROGRAM ...]"""
import glob
import math
import os
import subprocess
import sys
import time

CPYTHON = "/usr/bin/python3"
LUA = "/usr/bin/lua5.4"


def timed(cmd):
    """One run: its wall time and output, or None and the output when it failed."""
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        return None, p.stdout + p.stderr
    return dt, p.stdout


def main():
    zn_run = sys.argv[1]
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "bench")
    programs = sys.argv[2:] or sorted(glob.glob(os.path.join(here, "*.py")))
    runs = int(os.environ.get("BENCH_RUNS", "3"))
    lua = os.path.exists(LUA)
    ratios = []
    lua_ratios = []
    print("%-16s %10s %10s %8s%s" % ("program", "zn-run s", "cpython s", "ratio",
                                     "   %10s %8s" % ("lua s", "vs lua") if lua else ""))
    for prog in programs:
        name = os.path.splitext(os.path.basename(prog))[0]
        lua_prog = os.path.join(os.path.dirname(prog), "lua", name + ".lua")
        cmds = [[zn_run, prog], [CPYTHON, prog]]
        if lua and os.path.exists(lua_prog):
            cmds.append([LUA, lua_prog])
        # Interleaved, best of each: a busy machine slows all alike.
        best = [None] * len(cmds)
        outs = [None] * len(cmds)
        failed = None
        for _ in range(runs):
            for k, cmd in enumerate(cmds):
                t, out = timed(cmd)
                if t is None:
                    failed = out
                    break
                best[k] = t if best[k] is None else min(best[k], t)
                outs[k] = out
            if failed is not None:
                break
        if failed is not None:
            print("%-16s failed: %s" % (name, (failed or b"")[-200:].decode(errors="replace")))
            continue
        same = outs[0].replace(b"\r\n", b"\n") == outs[1]
        ratio = best[0] / best[1]
        ratios.append(ratio)
        line = "%-16s %10.3f %10.3f %8.2f" % (name, best[0], best[1], ratio)
        if len(cmds) == 3:
            # Lua prints with tabs: the values are compared, not the spacing.
            same = same and outs[2].split() == outs[1].split()
            lua_ratios.append(best[0] / best[2])
            line += "   %10.3f %8.2f" % (best[2], best[0] / best[2])
        print(line + ("" if same else "  (output differs)"))
    if ratios:
        line = "%-16s %10s %10s %8.2f" % ("geometric mean", "", "", geomean(ratios))
        if lua_ratios:
            line += "   %10s %8.2f" % ("", geomean(lua_ratios))
        print(line)


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))

if __name__ == "__main__":
    main()
