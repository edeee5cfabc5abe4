#!/usr/bin/env python3
"""Build-side checks of the message table: texts that can't be stored fail the generator, and
a ZN_ERROR_TEXT whose text is not in the table fails the compile.

Usage: test_messages_build.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
GEN = os.path.join(ROOT, "tools", "gen_messages.py")


def generate(tmp, body):
    src = os.path.join(tmp, "src.cpp")
    with open(src, "w", encoding="utf-8") as f:
        f.write(body)
    lst = os.path.join(tmp, "list.txt")
    with open(lst, "w") as f:
        f.write(src + "\n")
    out = os.path.join(tmp, "genhdr", "messages.generated.h")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    r = subprocess.run([sys.executable, GEN, lst, out], capture_output=True, text=True)
    return r, out


def main():
    build = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        # Texts the format can't hold are refused.
        for name, body in [
            ("too long", 'ZN_ERROR_TEXT("%s")' % ("x" * 256)),
            ("character above U+00FF", 'ZN_ERROR_TEXT("caf\\u0100")'),
            ("escape control byte", 'ZN_ERROR_TEXT("a\\001b")'),
        ]:
            r, _ = generate(tmp, body)
            if r.returncode == 0:
                failures.append("generator accepted a message that can't be stored: " + name)
        # 255 bytes, adjacent literals and escapes are accepted.
        r, out = generate(tmp, 'ZN_ERROR_TEXT("%s" "%s") ZN_ERROR_TEXT("tab\\there \\"q\\" \\x41\\101")'
                          % ("y" * 200, "z" * 55))
        if r.returncode != 0:
            failures.append("generator refused valid messages: " + r.stderr)
        else:
            text = open(out).read()
            if '"tab\\011here \\"q\\" AA"' not in text:
                failures.append("escapes not decoded as C does")
        # A text missing from the real table fails the compile.
        genhdr = os.path.join(build, "genhdr", "messages.generated.h")
        if os.path.exists(genhdr):
            src = os.path.join(tmp, "missing.cpp")
            with open(src, "w") as f:
                f.write('#include "py/messages.h"\n'
                        'zn_rom_error_text_t f() { return ZN_ERROR_TEXT("a text no source uses 123"); }\n'
                        'zn_rom_error_text_t g() { return ZN_ERROR_TEXT("division by zero"); }\n')
            r = subprocess.run(["g++", "-std=gnu++20", "-m32", "-fsyntax-only", "-I" + ROOT, "-I" + build, src],
                               capture_output=True, text=True)
            if r.returncode == 0:
                failures.append("a missing message text compiled")
            elif "message_text_not_in_generated_table" not in r.stderr:
                failures.append("missing text failed for another reason: " + r.stderr[:500])
            elif r.stderr.count("error") > 1 and "g()" in r.stderr:
                failures.append("a present text failed to compile")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
