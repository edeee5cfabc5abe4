"""Fuzz test of the compiler and the runtime: every program of tests/py, then seeded random
mutations of them (characters, tokens and lines changed, deleted, repeated or moved, deep
nesting), run by the test tool built with AddressSanitizer and UBSan (zn-run-asan). A program may
fail with any Python exception, but the interpreter must never crash, report a memory error or
undefined behaviour, or reset: the exit status is 0 or 1 (any status for a program that mentions
SystemExit, exit or a reset), within a bounded time in all.

Usage: test_runtime_fuzz.py BUILD_DIR [SEED [SECONDS]]
"""
import concurrent.futures
import glob
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "..", "py")

# Pieces of Python text that reach the parser's and the compiler's less common paths.
TOKENS = [
    "(", ")", "[", "]", "{", "}", ":", ",", ".", ";", "*", "**", "=", "==", "->", ":=", "@", "-", "~",
    "not ", " and ", " or ", " is ", " in ", "lambda:", "lambda *a, **k: ", "yield ", "yield from ",
    "await ", "async ", "return ", "del ", "global x", "nonlocal x", "\n", "\n    ", "    ", "\\\n",
    "'", '"', '"""', "f'{", "}'", "b'", "r'", "#", "0x", "0b", "0o", "1e309", "2**64", "-2**31",
    "2**31-1", "1j", "...", "None", "True", "[]", "{}", "()", "(1,)", "x", "self", "__class__",
    "super()", "print", "range(", "try:\n pass\nexcept:\n pass\n", "with x:", "for x in y:",
    "while 0:", "if 1:", "else:", "class C:", "def f(", "import ", "from . import ",
    "(" * 200, "[" * 200, "-" * 300, "not " * 200, "lambda:" * 100,
]

# A mutated program may loop for ever in Python code; it is stopped after this long.
CASE_TIMEOUT = 5.0


def mutate(rng, text):
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(6)
        if not text:
            text = rng.choice(TOKENS)
            continue
        i = rng.randrange(len(text) + 1)
        if kind == 0:
            text = text[:i] + rng.choice(TOKENS) + text[i:]
        elif kind == 1:
            j = min(len(text), i + rng.randint(1, 40))
            text = text[:i] + text[j:]
        elif kind == 2:
            j = min(len(text), i + rng.randint(1, 200))
            text = text[:i] + text[i:j] * rng.randint(2, 30) + text[i:]
        elif kind == 3:
            text = text[:i] + chr(rng.choice([rng.randrange(32, 127), rng.randrange(0, 32), rng.randrange(128, 0x3000)])) + text[i + 1:]
        else:
            lines = text.split("\n")
            a = rng.randrange(len(lines))
            b = rng.randrange(len(lines))
            if kind == 4:
                lines[a], lines[b] = lines[b], lines[a]
            else:
                lines.insert(b, lines[a])
            text = "\n".join(lines)
    return text


def run_case(tool, workdir, name, source):
    path = os.path.join(workdir, name)
    with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
        f.write(source)
    env = dict(os.environ, UBSAN_OPTIONS="print_stacktrace=1",
               ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=0:abort_on_error=0")
    try:
        p = subprocess.run([tool, "--no-drive", name], cwd=workdir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=CASE_TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return None
    err = p.stderr.decode(errors="replace")
    exits = "Exit" in source or "exit" in source or "reset" in source
    if p.returncode < 0 or "runtime error" in err or "AddressSanitizer" in err or \
            (not exits and p.returncode not in (0, 1)):
        return "status %d\n%s" % (p.returncode, err[-3000:])
    return None


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261226
    budget = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    tool = os.path.join(build, "zn-run-asan")
    if not os.path.exists(tool):
        print("zn-run-asan was not built (no 32-bit sanitizer runtime): nothing to fuzz")
        return 0
    seeds = sorted(glob.glob(os.path.join(SEEDS, "**", "*.py"), recursive=True))
    texts = []
    for s in seeds:
        with open(s, encoding="utf-8") as f:
            texts.append((os.path.relpath(s, SEEDS), f.read()))
    rng = random.Random(seed)
    workers = 4
    dirs = []
    for w in range(workers):
        d = os.path.join(build, "runtime_fuzz", str(w))
        os.makedirs(d, exist_ok=True)
        dirs.append(d)
    failures = []
    start = time.monotonic()
    runs = 0
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        # First every program as it is, then mutations until the time is up.
        cases = [(name, text) for name, text in texts]
        n = 0
        while True:
            if not cases:
                if time.monotonic() - start > budget:
                    break
                name, text = rng.choice(texts)
                cases = [("%s mutation %d" % (name, n + i), mutate(rng, text)) for i in range(workers * 4)]
            batch, cases = cases[:workers * 4], cases[workers * 4:]
            futures = []
            for i, (label, source) in enumerate(batch):
                w = i % workers
                futures.append((label, source, pool.submit(run_case, tool, dirs[w], "case%d_%d.py" % (w, i), source)))
            for label, source, fut in futures:
                res = fut.result()
                runs += 1
                if res is not None:
                    failures.append((label, source, res))
            n += len(batch)
            if failures:
                break
    print("%d runs (%d programs, then mutations) in %.1f s" % (runs, len(texts), time.monotonic() - start))
    for label, source, res in failures[:3]:
        print("FAIL: %s: %s\n--- program\n%s\n---" % (label, res, source[:4000]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
