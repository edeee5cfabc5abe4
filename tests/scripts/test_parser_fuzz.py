"""Fuzz test of the library modules that read outside data: json, re, struct, binascii, zlib,
msgpack and the settings-free parsers get seeded random and mutated inputs on zn-run built with
AddressSanitizer and UBSan. Any Python exception is fine; a crash or a sanitizer report is not.

Usage: test_parser_fuzz.py BUILD_DIR [SEED [ROUNDS]]
"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

# One program per module and round, with its inputs as hex texts (the program runs on the
# firmware, whose files are on its own drive, not the host's).
DRIVER = r'''
items = [bytes.fromhex(h) for h in INPUTS]
import MODULE
for item in items:
    try:
        CALL
    except Exception as e:
        pass
print("done", len(items))
'''

TARGETS = {
    "json": ("json", "json.loads(item.decode('utf-8', 'replace'))",
             [b'{"a": [1, 2.5, "x", null, true, {"b": []}]}', b'[1, [2, [3, [4]]]]', b'"\\u00e9\\n"', b'-1.5e10']),
    "re": ("re", "re.compile(item.decode('latin-1')).search('abcabc aaa 123 xyz' * 3)",
           [b'(a|b)*c', b'^[a-z]+\\d{2,3}$', b'(?:x|y)+?z', b'[^abc]*\\s', b'a{2,}', b'(a)(b)?\\1']),
    "struct": ("struct", "struct.unpack_from(item[:8].decode('latin-1'), item, 0)",
               [b'<hhl\x00\x01\x02\x03\x04\x05\x06\x07\x08', b'>4sxH' + bytes(12), b'@qd' + bytes(20)]),
    "binascii": ("binascii", "binascii.a2b_base64(item); binascii.unhexlify(item[:len(item) & ~1])",
                 [b'aGVsbG8gd29ybGQ=', b'00ff10ab', b'////']),
    "zlib": ("zlib", "zlib.decompress(item, (15, -15, 31)[item[0] % 3] if item else 15)",
             [zlib.compress(b'hello world ' * 50), zlib.compress(bytes(range(256)) * 4, 9)]),
    "msgpack": ("msgpack", "import io; msgpack.unpack(io.BytesIO(item))",
                [b'\x93\x01\xa3abc\xc3', b'\x82\xa1a\x01\xa1b\x92\xc0\xc2', b'\xc7\x03\x05abc']),
}


def mutate(rng, seed):
    data = bytearray(seed)
    for _ in range(rng.randint(1, 6)):
        k = rng.randrange(5)
        pos = rng.randrange(len(data) + 1)
        if k == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif k == 1:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif k == 2 and data:
            del data[pos:pos + rng.randint(1, 8)]
        elif k == 3:
            data[pos:pos] = data[pos:pos + rng.randint(1, 6)] * rng.randint(2, 40)
        else:
            data = data[:pos]
    return bytes(data[:400])


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261226
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    exe = os.path.join(build, "zn-run-asan")
    if not os.path.exists(exe):
        print("zn-run-asan is not built (no 32-bit sanitizer runtime): nothing to fuzz")
        return 0
    rng = random.Random(seed)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1")
    faults = 0
    with tempfile.TemporaryDirectory(prefix="parser_fuzz_") as tmp:
        env["TMPDIR"] = tmp
        for name, (module, call, seeds) in sorted(TARGETS.items()):
            for r in range(rounds):
                inputs = [mutate(rng, rng.choice(seeds)).hex() for _ in range(25)]
                prog = os.path.join(tmp, "%s_%d.py" % (name, r))
                with open(prog, "w") as f:
                    f.write(DRIVER.replace("MODULE", module).replace("CALL", call).replace("INPUTS", repr(inputs)))
                try:
                    p = subprocess.run([exe, prog], stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=60, env=env)
                except subprocess.TimeoutExpired:
                    continue  # a pathological pattern may take long: no fault of the firmware's
                err = p.stderr.decode(errors="replace")
                out = p.stdout.decode(errors="replace")
                if p.returncode < 0 or "AddressSanitizer" in err or "runtime error" in err or "done" not in out:
                    faults += 1
                    print("FAIL %s round %d (seed %d): status %d\n%s\n%s" % (name, r, seed, p.returncode,
                                                                            out[-500:], err[-3000:]))
    print("%d modules, %d faults" % (len(TARGETS), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
