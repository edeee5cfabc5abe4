# struct: formats, byte orders, counts and the s and x codes, compared with CPython's struct.
import struct

CASES = [
    ("<bBhHiIlLqQ", (-128, 255, -32768, 65535, -2**31, 2**32 - 1, 2**31 - 1, 0, -2**63, 2**64 - 1)),
    (">bBhHiIlLqQ", (127, 0, 32767, 1, 2**31 - 1, 2**31, -1, 2**32 - 1, 2**63 - 1, 2**63)),
    ("!hHiI", (-2, 2, -3, 3)),
    ("<q", (2**40 + 5,)),
    (">Q", (2**62 + 2**33,)),
    ("<q", (-(2**35),)),
    ("<i", (-1073741825,)),
    ("<I", (1073741824,)),
    ("bi", (1, 2)),
    ("bh", (-1, -2)),
    ("bq", (3, -4)),
    ("bd", (5, 1.5)),
    ("hbi", (6, 7, 8)),
    ("@bhbe", (1, 2, 3, 0.5)),
    ("<f", (1.5,)),
    (">f", (-2.25,)),
    ("<d", (0.125,)),
    (">d", (-1024.0,)),
    ("<e", (65504.0,)),
    (">e", (1.0,)),
    ("<e", (-0.0,)),
    ("<e", (float("inf"),)),
    ("<e", (6.103515625e-05,)),
    ("<e", (2.0 ** -24,)),
    ("<e", (3.0 * 2.0 ** -20,)),
    ("<e", (1.99951171875,)),
    ("<e", (1e-10,)),
    ("<3h", (1, 2, 3)),
    (">2I2b", (7, 8, -9, 10)),
    ("3s", (b"abcdef",)),
    ("5s", (b"ab",)),
    ("0s", (b"xyz",)),
    ("s", (b"qq",)),
    ("<h3sb", (1, b"xy", 2)),
    ("2xh", (1,)),
    ("<x3xb", (9,)),
    ("b10xb", (1, 2)),
    ("5s", (bytearray(b"ba"),)),
    ("", ()),
]

for fmt, values in CASES:
    packed = struct.pack(fmt, *values)
    print(repr(fmt), struct.calcsize(fmt), packed.hex())
    back = struct.unpack(fmt, packed)
    # Floats as %g: this system's repr shows a single-precision float's own digits.
    print(" ", ["%.5g" % v if isinstance(v, float) else v for v in back])
    assert struct.unpack_from(fmt, b"\x00\x00" + packed + b"\x00", 2) == back
    buf = bytearray(len(packed) + 3)
    struct.pack_into(fmt, buf, 3, *values)
    assert bytes(buf[3:]) == packed and bytes(buf[:3]) == bytes(3)

# Half-precision values read back.
for bits in (0x3C00, 0xC000, 0x7BFF, 0x0400, 0x0001, 0x03FF, 0x8000, 0x7C00, 0xFC00, 0x3555):
    print(hex(bits), struct.unpack("<e", bits.to_bytes(2, "little"))[0] == struct.unpack(">e", bits.to_bytes(2, "big"))[0])
print(struct.unpack("<e", b"\x00\x3c"), struct.unpack("<e", b"\x00\x7c"), struct.unpack("<e", b"\x00\xc0"))
print(struct.unpack("<e", b"\x00\x04")[0] == 2.0 ** -14, struct.unpack("<e", b"\x01\x00")[0] == 2.0 ** -24)
x = struct.unpack("<e", b"\x01\x7e")[0]
print(x != x)

# Offsets: negative ones count from the end; unpack_from takes keywords.
data = bytes(range(1, 17))
print(struct.unpack_from("<h", bytes([1, 2, 3]), offset=-2))
print(struct.unpack_from(">I", data, -4), struct.unpack_from(">I", data), struct.unpack_from(">2H", buffer=data, offset=4))
buf = bytearray(8)
struct.pack_into("<h", buf, -2, -2)
struct.pack_into(">i", buf, 0, 0x01020304)
print(buf)
mv = memoryview(bytearray(6))
struct.pack_into("<3h", mv, 0, 1, 2, 3)
print(bytes(mv))
print(struct.unpack("<2h", memoryview(b"\x01\x00\x02\x00")))

# A record read from a larger buffer and unpacked field by field.
rec = struct.pack("<HhI4s", 0xBEEF, -300, 123456789, b"name")
print(rec.hex(), struct.unpack("<HhI4s", rec))
for off, fmt in ((0, "<H"), (2, "<h"), (4, "<I"), (8, "4s")):
    print(struct.unpack_from(fmt, rec, off))
