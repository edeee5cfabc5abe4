"""Fuzz test of the compiler and the runtime: the programs of tests/py, mutated by a seeded
generator (bytes, tokens, lines spliced from other programs, deep nesting), each run by zn-run
built with AddressSanitizer and UBSan. A program may fail in Python (any exception, a time-out),
but the firmware must never crash or report a sanitizer error.

Usage: test_core_fuzz.py BUILD_DIR [SEED [CASES]]
"""
import concurrent.futures
import glob
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = sorted(glob.glob(os.path.join(HERE, "..", "py", "*", "*.py")))
TOKENS = ["(", ")", "[", "]", "{", "}", ":", ",", ".", "*", "**", "=", "==", "+", "-", "/", "//", "%",
          "<", ">", "<<", ">>", "&", "|", "^", "~", "not ", " and ", " or ", " in ", " is ", "lambda ",
          "yield ", "await ", "return ", "def ", "class ", "if ", "else", "elif ", "while ", "for ",
          "try:", "except", "finally:", "with ", "as ", "del ", "global ", "nonlocal ", "import ",
          "from ", "async ", "None", "True", "False", "0", "1", "-1", "2**31", "2**64", "1e308",
          "0.0", "'x'", "b'x'", "f'{x}'", "\\", "\n", "\n    ", "\t", "#", "@", ";", "...", "_",
          "__class__", "__dict__", "__init__", "self", "super()", "range(10**9)", "[]", "{}", "()"]


def mutate(rng, text, other):
    data = bytearray(text.encode())
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(7)
        n = len(data)
        pos = rng.randrange(n + 1)
        if kind == 0 and n:  # a byte changed
            data[rng.randrange(n)] = rng.randrange(256)
        elif kind == 1:  # a token inserted
            data[pos:pos] = rng.choice(TOKENS).encode()
        elif kind == 2 and n:  # a run deleted
            del data[pos:pos + rng.randint(1, 40)]
        elif kind == 3:  # a line of another program spliced in
            lines = other.encode().splitlines(True)
            if lines:
                data[pos:pos] = rng.choice(lines)
        elif kind == 4 and n:  # a run repeated
            k = rng.randint(1, 30)
            data[pos:pos] = data[pos:pos + k] * rng.randint(2, 20)
        elif kind == 5:  # deep nesting
            depth = rng.choice([50, 200, 1000])
            opener, closer = rng.choice([("(", ")"), ("[", "]"), ("{", "}"), ("not ", ""), ("-", ""),
                                         ("lambda:", ""), ("f(", ")")])
            data[pos:pos] = (opener * depth + "1" + closer * depth).encode()
        else:  # lines swapped
            lines = data.splitlines(True)
            if len(lines) > 1:
                i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
                lines[i], lines[j] = lines[j], lines[i]
                data = bytearray(b"".join(lines))
    return bytes(data)


# Exit statuses of a firmware process that rebooted (ports/zephyr-vq/platform/host_internal.h).
BOARD_EXIT_WARM, BOARD_EXIT_COLD = 114, 115


def run_case(exe, path, env):
    try:
        r = subprocess.run([exe, path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=5, env=env)
    except subprocess.TimeoutExpired:
        return None  # an endless program is no fault of the firmware's
    err = r.stderr.decode(errors="replace")
    # A program may reset the board (microcontroller.reset(), an unbalanced enable_interrupts()):
    # the process then ends with the board's warm- or cold-reboot status.
    if r.returncode in (BOARD_EXIT_WARM, BOARD_EXIT_COLD):
        return None
    if r.returncode < 0 or r.returncode > 2 or "AddressSanitizer" in err or "runtime error" in err:
        return "status %d\n%s" % (r.returncode, err[-3000:])
    return None


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261226
    cases = int(sys.argv[3]) if len(sys.argv) > 3 else 1500
    exe = os.path.join(build, "zn-run-asan")
    if not os.path.exists(exe):
        print("zn-run-asan is not built (no 32-bit sanitizer runtime): nothing to fuzz")
        return 0
    texts = []
    for p in SEEDS:
        with open(p, encoding="utf-8", errors="replace") as f:
            t = f.read()
        if len(t) < 20000:
            texts.append(t)
    rng = random.Random(seed)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1")
    failures = []
    with tempfile.TemporaryDirectory(prefix="core_fuzz_") as tmp:
        env["TMPDIR"] = tmp
        jobs = []
        for i in range(cases):
            src = mutate(rng, rng.choice(texts), rng.choice(texts))
            path = os.path.join(tmp, "case%05d.py" % i)
            with open(path, "wb") as f:
                f.write(src)
            jobs.append(path)
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            for path, fault in zip(jobs, pool.map(lambda p: run_case(exe, p, env), jobs)):
                if fault is not None:
                    with open(path, "rb") as f:
                        failures.append((os.path.basename(path), f.read(), fault))
    for name, src, fault in failures[:5]:
        print("FAIL %s (seed %d): %s\n--- program (the first 3000 bytes)\n%r\n" % (name, seed, fault, src[:3000]))
    print("%d cases, %d faults" % (cases, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
