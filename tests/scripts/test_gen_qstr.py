#!/usr/bin/env python3
"""The interned-string generator: fixed static numbers, the main pool in byte order, and a build
failure (not a silent wrong text) for an escaped spelling that py/qstrdefs.h does not declare.

Usage: test_gen_qstr.py BUILD_DIR (the build dir is not needed; the generator runs on samples).
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "..", "tools", "gen_qstr.py")


def run(sources):
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for i, text in enumerate(sources):
            p = os.path.join(d, "src%d.cpp" % i)
            with open(p, "w") as f:
                f.write(text)
            paths.append(p)
        lst = os.path.join(d, "list.txt")
        with open(lst, "w") as f:
            f.write("\n".join(paths) + "\n")
        out = os.path.join(d, "out.h")
        r = subprocess.run([sys.executable, GEN, lst, out], capture_output=True, text=True)
        header = open(out).read() if os.path.exists(out) else ""
        return r.returncode, r.stderr, header


def enum_of(header):
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"ZN_QSTR_(\w*) = (\d+),", header)}


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    rc, err, header = run(["int a = ZN_QSTR_zebra + ZN_QSTR_Apple + ZN_QSTR___add__ + ZN_QSTR_apple;\n"
                           "// ZN_QSTR_STATIC_COUNT and ZN_QSTR_NUMBER_OF are not names\n"])
    check(rc == 0, "plain names generate: " + err)
    e = enum_of(header)
    check(e.get("") == 1 and e.get("__add__") == 172 and e.get("zarnic") == 115 and e.get("utf_dash_8") == 161,
          "static numbers")
    check("STATIC_COUNT" not in e and "NUMBER_OF" in e, "reserved names are not interned")
    # Main pool: after 216, ascending by bytes (upper case before lower case).
    pool = sorted((n, k) for k, n in e.items() if 217 <= n < e["NUMBER_OF"])
    names = [k for _, k in pool]
    check(names.index("Apple") < names.index("apple") < names.index("zebra"), "byte order: %r" % names)
    check(pool[0][0] == 217, "main pool starts at 217")
    check("static constexpr unsigned char zn_qstr_main_pool_hashes[]" in header, "pool tables emitted")

    # An escaped spelling without a declaration stops the build with a pointer to the fix.
    rc, err, _ = run(["x = ZN_QSTR__lt_undeclared_gt_;\n"])
    check(rc != 0 and "Q(<undeclared>)" in err, "undeclared escaped text fails: rc=%d %s" % (rc, err))
    rc, err, _ = run(["x = ZN_QSTR_a_0x41_b;\n"])
    check(rc != 0, "a _0xNN_ spelling fails without a declaration")
    # Declared escaped texts from py/qstrdefs.h resolve to their text.
    rc, err, header = run(["x = ZN_QSTR__lt_stdin_gt_;\n"])
    check(rc == 0 and "ZN_QSTR__lt_stdin_gt_ =" in header and '"<stdin>"' in header, "declared text: " + err)
    # Identifiers that merely contain an escape word in the middle are plain names.
    rc, err, header = run(["x = ZN_QSTR_bit_at_index;\n"])
    check(rc == 0 and '"bit_at_index"' in header, "plain identifier with an escape word inside")

    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
