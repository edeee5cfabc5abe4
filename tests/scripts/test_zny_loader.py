#!/usr/bin/env python3
"""Compiled-module (.zny) loading: files made by our own writer (zny_writer.py) are put on a drive
with mtools and imported by the firmware (zn-run): a well-formed module with constants, a function
and a generator loads and runs; damaged and truncated files, and code blocks that the verifier
refuses (a jump out of the block, an index past its table, a stack deeper than the frame, an
unknown opcode), raise a clean Python error."""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zny_writer as W  # noqa: E402

INCOMPATIBLE = "ValueError: incompatible .zny file"
# Interned strings of the static set used here (their numbers are part of the file format).
STATIC_MODULE = 7  # "<module>"
STATIC_LEN = 107  # "len"


def good_module(kind=0, const_objs=None, static_ref=STATIC_LEN, name_index=4, n_info_extra=0, tables_only=False,
                h_param_names=(5, 5, 5, 8)):
    qstrs = [W.qstr_new("good.py"), W.qstr_static(STATIC_MODULE), W.qstr_new("answer"), W.qstr_new("consts"),
             W.qstr_new("f"), W.qstr_new("a"), W.qstr_static(static_ref), W.qstr_new("g"), W.qstr_new("h")]
    objs = const_objs if const_objs is not None else [
        W.obj_tuple(W.obj_tuple(W.obj_int(1), W.obj_int(2)), W.obj_str("a")),
        W.obj_int(2 ** 40),
        W.obj_float("1.5"),
        W.obj_str("h\u00e9llo"),
        W.obj_bytes(b"\x00\x01"),
        W.obj_complex("2j"),
        W.obj_bytes(b""),
        W.obj_tuple(W.obj_none(), W.obj_true(), W.obj_false(), W.obj_ellipsis()),
    ]
    if tables_only:
        return W.zny(qstrs, objs, b"")
    n = len(objs)
    body = W.small_int(42) + bytes([W.STORE_NAME, 2])
    for i in range(n):
        body += bytes([W.LOAD_CONST_OBJ, i])
    body += bytes([0x2A, n, W.STORE_NAME, 3])  # BUILD_TUPLE n
    body += bytes([W.MAKE_FUNCTION, 0, W.STORE_NAME, 4])
    body += W.small_int(7) + bytes([W.STORE_NAME, 6])
    body += bytes([W.MAKE_FUNCTION, 1, W.STORE_NAME, 7])
    body += bytes([W.MAKE_FUNCTION, 2, W.STORE_NAME, 8])
    body += bytes([W.LOAD_CONST_NONE, W.RETURN_VALUE])
    f_code = W.code_block(W.signature(S=2, A=1), name_index, [5],
                          bytes([W.LOAD_FAST_0]) + W.small_int(2) + bytes([W.BINARY_OP_MULTIPLY, W.RETURN_VALUE]))
    g_code = W.code_block(W.signature(S=3, F=1), 7, [],
                          W.small_int(1) + bytes([W.YIELD_VALUE, W.POP_TOP]) + W.small_int(2) +
                          bytes([W.YIELD_VALUE, W.POP_TOP, W.LOAD_CONST_NONE, W.RETURN_VALUE]))
    # Four positional parameters need a second signature byte.
    h_code = W.code_block(W.signature(S=4, A=4), 8, list(h_param_names), bytes([0xB3, W.RETURN_VALUE]))
    mod_code = W.code_block(W.signature(S=max(n, 1)), 1, [], body)
    if n_info_extra:
        # A code-info size that runs past the end of the block.
        mod_code = W.signature(S=max(n, 1)) + W.sizes(len(mod_code) + n_info_extra) + mod_code[2:]
    rc = W.raw_code(mod_code, [W.raw_code(f_code), W.raw_code(g_code, kind=kind), W.raw_code(h_code)])
    return W.zny(qstrs, objs, rc)


GOOD_EXPECTED = ("42 (((1, 2), 'a'), 1099511627776, 1.5, 'h\u00e9llo', b'\\x00\\x01', 2j, b'', (None, True, False, Ellipsis)) "
                 "42 [1, 2] 4 7 /lib/good.zny")


def cases():
    """(module name, file bytes, expected result line)."""
    good = good_module()
    out = [("good", good, GOOD_EXPECTED)]
    # Headers.
    hdr_cases = [
        (W.header(magic=b"Z"), "ValueError: Zarnic .zny file; use Velvane zny-cross"),
        (W.header(version=5), INCOMPATIBLE),
        (W.header(small_int_bits=32), INCOMPATIBLE),
        (W.header(flags=1 << 2), INCOMPATIBLE),  # native, but not sub-version 3
        (W.header(flags=(1 << 2) | 3), "ValueError: native code in .zny unsupported"),
        (W.header(flags=0x40), INCOMPATIBLE),
        (W.header(magic=b"M"), INCOMPATIBLE),
    ]
    for i, (hdr, exp) in enumerate(hdr_cases):
        out.append(("hdr%d" % i, hdr + good[4:], exp))
    # Bodies.
    out.append(("kind", good_module(kind=1), INCOMPATIBLE))
    out.append(("objtype", good_module(const_objs=[b"\x0b"]), INCOMPATIBLE))
    out.append(("objzero", good_module(const_objs=[b"\x00"]), INCOMPATIBLE))
    out.append(("badutf8", good_module(const_objs=[b"\x05\x02\xff\xfe\x00"]), "UnicodeError: "))
    out.append(("badint", good_module(const_objs=[W.obj_text(7, "12x")]), "ValueError"))
    out.append(("bigstatic", good_module(static_ref=217), INCOMPATIBLE))
    out.append(("nameidx", good_module(name_index=99), INCOMPATIBLE))
    out.append(("paramidx", good_module(h_param_names=(5, 5, 5, 99)), INCOMPATIBLE))
    out.append(("infolen", good_module(n_info_extra=5), INCOMPATIBLE))
    out.append(("strnoterm", W.zny([W.uint(4) + b"ab!"], [], W.raw_code(b"\x00\x02\x00\x51\x63")), INCOMPATIBLE))
    out.append(("hugecount", W.header() + W.uint(5) + W.uint(0) + W.uint(1 << 40), INCOMPATIBLE))
    out.append(("hugelen", W.zny([W.qstr_new("m.py")], [], W.uint((1 << 30) << 3) + b"\x00\x02"), INCOMPATIBLE))
    out.append(("hugetuple", W.zny([W.qstr_new("m.py")], [b"\x0a" + W.uint(1 << 28) + W.obj_none()], b""), INCOMPATIBLE))
    # Code blocks the verifier refuses, beside the same block made sound: (name, signature S, that
    # is n_state - 1, body, expected).
    x = [W.STORE_NAME, 2]
    blocks = [
        ("vsound", 1, W.small_int(1) + W.small_int(2) + bytes([0x2A, 2] + x + [W.LOAD_CONST_NONE, W.RETURN_VALUE]), "imported"),
        ("vdeep", 0, W.small_int(1) + W.small_int(2) + bytes([0x2A, 2] + x + [W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vjump", 1, bytes([0x42, 0x7F, W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vinsn", 1, bytes([0x42, 0x41, W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vconst", 1, bytes([W.LOAD_CONST_OBJ, 3] + x + [W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vname", 1, W.small_int(1) + bytes([W.STORE_NAME, 9, W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vopcode", 1, bytes([0x60, W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vfinally", 1, bytes([W.LOAD_CONST_NONE, 0x5D, W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vpop", 1, bytes([W.POP_TOP, W.LOAD_CONST_NONE, W.RETURN_VALUE]), INCOMPATIBLE),
        ("vend", 1, bytes([W.LOAD_CONST_NONE, W.POP_TOP]), INCOMPATIBLE),
    ]
    for name, S, body, exp in blocks:
        qstrs = [W.qstr_new(name + ".py"), W.qstr_static(STATIC_MODULE), W.qstr_new("x")]
        out.append((name, W.zny(qstrs, [], W.raw_code(W.code_block(W.signature(S=S), 1, [], body))), exp))
    # Every truncation of the good file.
    for cut in range(len(good)):
        out.append(("cut%d" % cut, good[:cut], INCOMPATIBLE))
    # Random damage to the header and tables: the import either works or raises, never crashes.
    # (Changed code blocks, whose runs may loop, are covered by the native test of the verifier.)
    rng = random.Random(1234)
    tables_end = len(good_module(tables_only=True))
    for i in range(60):
        data = bytearray(good)
        for _ in range(rng.randint(1, 3)):
            pos = rng.randrange(4, tables_end)
            data[pos] = rng.randrange(256)
        out.append(("fuzz%d" % i, bytes(data), None))
    return out


CHECKER = r"""
import sys
names = %r
for name in names:
    try:
        m = __import__(name)
        if name == 'good':
            print('good', m.answer, m.consts, m.f(21), list(m.g()), m.h(1, 2, 3, 4), m.len, m.__file__)
        else:
            print(name, 'imported')
    except Exception as e:
        print(name, '%%s: %%s' %% (type(e).__name__, e))
print('done')
"""


def main():
    build = sys.argv[1]
    zn_run = os.path.join(build, "zn-run")
    if not os.path.exists(zn_run):
        print("zn-run not built; nothing to test")
        return 0
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "flash.img")
        subprocess.run([zn_run, "--flash", img, "-c", "pass"], check=True, timeout=60)
        files = []
        table = cases()
        for name, data, _ in table:
            path = os.path.join(tmp, name + ".zny")
            with open(path, "wb") as f:
                f.write(data)
            files.append(path)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mcopy", "-o", "-i", img] + files + ["::/lib/"], check=True, env=env, timeout=120)
        names = [name for name, _, _ in table]
        p = subprocess.run([zn_run, "--flash", img, "-c", CHECKER % (names,)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        lines = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        if p.returncode != 0 or not lines or lines[-1] != "done":
            print("checker did not finish (status %d):" % p.returncode)
            print(p.stdout.decode("utf-8", "replace")[-2000:])
            print(p.stderr.decode("utf-8", "replace")[-2000:])
            return 1
        results = {}
        for line in lines[:-1]:
            name, _, rest = line.partition(" ")
            results[name] = rest
        for name, _, expected in table:
            got = results.get(name)
            if got is None:
                print("%s: no result" % name)
                failures += 1
            elif expected is None:
                # Fuzzed: any clean outcome.
                continue
            elif not got.startswith(expected):
                print("%s: expected %r, got %r" % (name, expected, got))
                failures += 1
    print("%d cases, %d failures" % (len(table), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
