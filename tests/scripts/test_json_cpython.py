#!/usr/bin/env python3
"""json against CPython's json: random nested values (a seeded generator) are written by the
firmware's json.dumps (both separator styles) and read back by CPython's json.loads, which must
give the same values; CPython's json.dumps output (ASCII-escaped and not) is read by the firmware's
json.loads, whose result must again be the same values (surrogate-pair escapes aside: the
reader keeps them as two code points, by design)."""
import json
import os
import random
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ZN_RUN = os.path.join(BUILD, "zn-run")
N_VALUES = 60


def rand_str(rng):
    alphabet = "abcXYZ 019\"\\/\n\t\r\b\f\x01\x1f\u00e9\u20ac\u4e2d\U0001f600"
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))


def rand_value(rng, depth):
    kind = rng.randrange(9 if depth < 5 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-10 ** 6, 10 ** 6)
    if kind == 2:
        return rng.randrange(-10 ** 30, 10 ** 30)
    if kind == 3:
        # Values exact in single precision, so both sides print and read them alike.
        return rng.randrange(-4096, 4096) / 8
    if kind in (4, 5):
        return rand_str(rng)
    if kind in (6, 7):
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))]
    return {rand_str(rng): rand_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))}


def run_firmware(program):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "prog.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(program)
        p = subprocess.run([ZN_RUN, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    out = p.stdout.decode("utf-8").replace("\r\n", "\n")
    if p.returncode != 0:
        raise SystemExit("firmware failed:\n" + out + p.stderr.decode(errors="replace"))
    return out.splitlines()


def main():
    rng = random.Random(2026)
    values = [rand_value(rng, 0) for _ in range(N_VALUES)]
    failures = 0
    # Our dumps, CPython's loads.
    program = "import json\nvalues = %s\nfor v in values:\n    print(json.dumps(v))\n" \
              "    print(json.dumps(v, separators=(',', ':')))\n" % ascii(values)
    lines = run_firmware(program)
    assert len(lines) == 2 * N_VALUES, len(lines)
    for i, v in enumerate(values):
        for line in lines[2 * i:2 * i + 2]:
            if json.loads(line) != v:
                failures += 1
                print("dumps mismatch:", ascii(v), "->", ascii(line))
    # CPython's dumps, our loads: the firmware prints each value back through repr() of a
    # canonical form, compared here with the same form of the original.
    texts = []
    for v in values:
        # The reader does not combine surrogate pairs (by design): astral characters come as
        # UTF-8, not as escapes.
        astral = any(ord(c) > 0xFFFF for c in json.dumps(v, ensure_ascii=False))
        texts.append(json.dumps(v, ensure_ascii=not astral))
        texts.append(json.dumps(v, ensure_ascii=False, indent=2))
    program = ("import json\ntexts = %s\n"
               "def canon(v):\n"
               "    if isinstance(v, dict):\n"
               "        return '{' + ','.join(repr(k) + ':' + canon(v[k]) for k in sorted(v)) + '}'\n"
               "    if isinstance(v, list):\n"
               "        return '[' + ','.join(canon(x) for x in v) + ']'\n"
               "    return repr(v)\n"
               "for t in texts:\n    print(canon(json.loads(t)))\n") % ascii(texts)

    def canon(v):
        if isinstance(v, dict):
            return "{" + ",".join(repr(k) + ":" + canon(v[k]) for k in sorted(v)) + "}"
        if isinstance(v, list):
            return "[" + ",".join(canon(x) for x in v) + "]"
        return repr(v)

    lines = run_firmware(program)
    assert len(lines) == len(texts), len(lines)
    for i, line in enumerate(lines):
        if line != canon(values[i // 2]):
            failures += 1
            print("loads mismatch:", ascii(texts[i]), "->", line)
    if failures:
        raise SystemExit("%d mismatches" % failures)
    print("ok: %d values both ways" % N_VALUES)


if __name__ == "__main__":
    main()
