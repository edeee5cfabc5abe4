#!/usr/bin/env python3
"""aesio on the firmware: the example vectors of FIPS 197 appendix C (ECB, all three key sizes)
and of SP 800-38A (CBC and CTR), then CBC and CTR streams over several calls compared with
`openssl enc` on random keys, IVs and data; and the argument checks (key and IV lengths, an IV
that is not a buffer, CBC and CTR without an IV, the buffer lengths of each mode).

In CTR every call starts with a fresh counter block (what is left of the last block's keystream
is dropped); the reference keystream is openssl's CTR encryption of zeros, used block by block.

Usage: test_aesio_module.py BUILD_DIR
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zn_program import Checks, run_program  # noqa: E402

FIPS_PLAIN = "00112233445566778899aabbccddeeff"
FIPS = [("000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"),
        ("000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"),
        ("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089")]
SP_PLAIN = ("6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710")
K128 = "2b7e151628aed2a6abf7158809cf4f3c"
K192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"
K256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
CBC_IV = "000102030405060708090a0b0c0d0e0f"
CTR_IV = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
SP = [("CBC", K128, CBC_IV, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"),
      ("CBC", K192, CBC_IV, "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"),
      ("CBC", K256, CBC_IV, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"),
      ("CTR", K128, CTR_IV, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"),
      ("CTR", K256, CTR_IV, "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6")]

PROGRAM_HEAD = r'''
import aesio
def run(key, mode, iv, chunks, data, decrypt=False):
    a = aesio.AES(bytes.fromhex(key), mode, None if iv is None else bytes.fromhex(iv))
    src = bytes.fromhex(data)
    out = bytearray()
    pos = 0
    for n in chunks:
        piece = bytearray(n)
        (a.decrypt_into if decrypt else a.encrypt_into)(src[pos:pos + n], piece)
        out += piece
        pos += n
    return out.hex()
def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
'''


def openssl(cipher, key, iv, data):
    p = subprocess.run(["openssl", "enc", "-" + cipher, "-K", key, "-iv", iv, "-nopad"], input=data,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return p.stdout


def ctr_reference(bits, key, iv, data, chunks):
    """CTR over calls: each call takes whole keystream blocks from the next unused one."""
    blocks = sum((n + 15) // 16 for n in chunks)
    stream = openssl("aes-%d-ctr" % bits, key, iv, bytes(16 * blocks))
    out, pos, block = bytearray(), 0, 0
    for n in chunks:
        ks = stream[16 * block:16 * block + n]
        out += bytes(a ^ b for a, b in zip(data[pos:pos + n], ks))
        pos += n
        block += (n + 15) // 16
    return bytes(out)


def main():
    c = Checks()
    rnd = random.Random(2026)
    lines = [PROGRAM_HEAD]
    expected = []
    for key, cipher in FIPS:
        lines.append("print(run(%r, 1, None, [16], %r))" % (key, FIPS_PLAIN))
        expected.append(cipher)
        lines.append("print(run(%r, 1, None, [16], %r, True))" % (key, cipher))
        expected.append(FIPS_PLAIN)
    for mode, key, iv, cipher in SP:
        m = 2 if mode == "CBC" else 6
        for chunks in ([64], [16, 16, 16, 16], [32, 32], [16, 48]):
            lines.append("print(run(%r, %d, %r, %r, %r))" % (key, m, iv, chunks, SP_PLAIN))
            expected.append(cipher)
            lines.append("print(run(%r, %d, %r, %r, %r, True))" % (key, m, iv, chunks, cipher))
            expected.append(SP_PLAIN)
    # Random streams over several calls against openssl.
    have_openssl = shutil.which("openssl") is not None
    c.check(have_openssl, "openssl is installed")
    if have_openssl:
        for i in range(24):
            bits = (128, 192, 256)[i % 3]
            key = bytes(rnd.randrange(256) for _ in range(bits // 8)).hex()
            iv = bytes(rnd.randrange(256) for _ in range(16))
            if i % 4 == 3:
                iv = bytes(14) + b"\xff\xfe"  # the counter carries through its low bytes
            iv = iv.hex()
            if i % 2 == 0:
                chunks = [16 * rnd.randrange(0, 6) for _ in range(rnd.randrange(1, 6))]
                data = bytes(rnd.randrange(256) for _ in range(sum(chunks)))
                want = openssl("aes-%d-cbc" % bits, key, iv, data)
                m = 2
            else:
                chunks = [rnd.randrange(0, 70) for _ in range(rnd.randrange(1, 7))]
                data = bytes(rnd.randrange(256) for _ in range(sum(chunks)))
                want = ctr_reference(bits, key, iv, data, chunks)
                m = 6
            lines.append("print(run(%r, %d, %r, %r, %r))" % (key, m, iv, chunks, data.hex()))
            expected.append(want.hex())
            lines.append("print(run(%r, %d, %r, %r, %r, True))" % (key, m, iv, chunks, want.hex()))
            expected.append(data.hex())
    # The counter block after ...ff ff is ...00 00 with the byte before incremented: the second
    # block of a stream from that counter is the first block of one from the incremented counter.
    lines.append("print(run(%r, 6, %r, [32], '00' * 32)[32:] == run(%r, 6, %r, [16], '00' * 16))"
                 % (K128, "00" * 13 + "05ffff", K128, "00" * 13 + "060000"))
    expected.append("True")
    checks = [
        ("aesio.AES(bytes(15))", "ValueError: Key must be 16, 24, or 32 bytes long"),
        ("aesio.AES(bytes(33))", "ValueError: Key must be 16, 24, or 32 bytes long"),
        ("aesio.AES(5)", "TypeError: object with buffer protocol required"),
        ("aesio.AES(bytes(16), mode=3)", "NotImplementedError: Requested AES mode is unsupported"),
        ("aesio.AES(bytes(16), aesio.MODE_CBC)", "ValueError: IV must be given for CBC and CTR modes"),
        ("aesio.AES(bytes(16), aesio.MODE_CTR, None)", "ValueError: IV must be given for CBC and CTR modes"),
        ("aesio.AES(bytes(16), aesio.MODE_CBC, 5)", "TypeError: IV must be of type bytes, not int"),
        ("aesio.AES(bytes(16), aesio.MODE_ECB, [1] * 16)", "TypeError: IV must be of type bytes, not list"),
        ("aesio.AES(bytes(16), aesio.MODE_CBC, bytes(15))", "ValueError: IV length must be 16"),
        ("aesio.AES(bytes(16), IV=bytes(16), mode=2, counter=3, segment_size=128).mode", "2"),
        ("aesio.AES(bytes(16)).encrypt_into(bytes(32), bytearray(16))",
         "ValueError: Source and destination buffers must be the same length"),
        ("aesio.AES(bytes(16)).encrypt_into(bytes(32), bytearray(32))",
         "ValueError: ECB only operates on 16 bytes at a time"),
        ("aesio.AES(bytes(16), 2, bytes(16)).decrypt_into(bytes(20), bytearray(20))",
         "ValueError: CBC blocks must be multiples of 16 bytes"),
        ("aesio.AES(bytes(16)).encrypt_into(bytes(16), bytes(16))", "TypeError: object with buffer protocol required"),
        ("aesio.AES(bytes(16), 6, bytes(16)).rekey(bytes(24))", "ValueError: IV must be given for CBC and CTR modes"),
        ("aesio.AES(bytes(16), 6, bytes(16)).rekey(bytes(24), 7)", "TypeError: IV must be of type bytes, not int"),
        ("aesio.AES(bytes(16), 6, bytes(16)).rekey(bytes(7), bytes(16))",
         "ValueError: Key must be 16, 24, or 32 bytes long"),
        ("setattr(aesio.AES(bytes(16)), 'mode', 4)", "NotImplementedError: Requested AES mode is unsupported"),
        ("(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)",
         "(1, 2, 6, 16, (16, 24, 32))"),
    ]
    for expr, want in checks:
        lines.append("print(attempt(lambda: %s))" % expr)
        expected.append(want)
    # Switching an ECB object to CBC without an IV is refused at use; rekey with an IV allows it.
    lines.append("a = aesio.AES(bytes(16)); a.mode = aesio.MODE_CBC; b = bytearray(16)")
    lines.append("print(attempt(lambda: a.encrypt_into(bytes(16), b)))")
    expected.append("ValueError: IV must be given for CBC and CTR modes")
    lines.append("a.rekey(bytes.fromhex(%r), bytes.fromhex(%r)); a.encrypt_into(bytes.fromhex(%r), b); print(b.hex())"
                 % (K128, CBC_IV, SP_PLAIN[:32]))
    expected.append(SP[0][3][:32])
    # rekey clears the chain: the same call twice gives the same block again.
    lines.append("a.rekey(bytes.fromhex(%r), bytes.fromhex(%r)); a.encrypt_into(bytes.fromhex(%r), b); print(b.hex())"
                 % (K128, CBC_IV, SP_PLAIN[:32]))
    expected.append(SP[0][3][:32])
    # Setting the mode keeps key and IV: CBC's chain goes on in CTR from the last ciphertext block.
    lines.append("a.mode = aesio.MODE_ECB; e = bytearray(16); a.encrypt_into(bytes.fromhex(%r), e); print(e.hex())"
                 % FIPS_PLAIN)
    expected.append(openssl("aes-128-ecb", K128, "", bytes.fromhex(FIPS_PLAIN)).hex() if have_openssl else "")
    # src and dest may be the same buffer.
    lines.append("a = aesio.AES(bytes.fromhex(%r)); b = bytearray.fromhex(%r); a.encrypt_into(b, b); print(b.hex())"
                 % (FIPS[0][0], FIPS_PLAIN))
    expected.append(FIPS[0][1])
    rc, out, err = run_program(sys.argv[1], "\n".join(lines) + "\n")
    c.check(rc == 0, "program ran: %s %s" % (out[-300:], err))
    got = out.splitlines()
    c.check(len(got) == len(expected), "every case printed (%d of %d)" % (len(got), len(expected)))
    for i, (g, w) in enumerate(zip(got, expected)):
        c.check(g == w, "case %d: got %s, wants %s (%s)" % (i, g, w, lines[i + 1][:120]))
    c.finish()


if __name__ == "__main__":
    main()
