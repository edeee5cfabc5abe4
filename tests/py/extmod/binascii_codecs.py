# binascii: hexadecimal, base64 and CRC-32 against CPython's binascii.
import binascii

samples = [b"", b"\x00", b"A", b"AB", b"ABC", b"ABCD", b"hello world!!", bytes(range(256)),
           bytearray(b"\xff\xfe\x00\x01"), b"\x01\xab"]

print("--- hexlify and unhexlify")
for b in samples:
    h = binascii.hexlify(b)
    print(h[:40], binascii.unhexlify(h) == bytes(b), binascii.unhexlify(h.upper()) == bytes(b))
print(binascii.hexlify(b"\x01\xab", "-"), binascii.hexlify(b"\x01\x02\x03", ":"), binascii.hexlify(b"\x05", "-"))
print(binascii.hexlify(memoryview(b"xyz")), binascii.unhexlify("0aFf"), binascii.unhexlify(b"00"))
for bad in ["0", "abc", "zz", "0g"]:
    try:
        binascii.unhexlify(bad)
        print("no error")
    except ValueError:
        print(bad, "ValueError")

print("--- base64")
for b in samples:
    e = binascii.b2a_base64(b)
    print(e[:44], binascii.b2a_base64(b, newline=False)[-4:], binascii.a2b_base64(e) == bytes(b))
print(binascii.a2b_base64(b"QUI="), binascii.a2b_base64(b"QU I=\n"), binascii.a2b_base64("QUJD"))
print(binascii.b2a_base64(b""), binascii.b2a_base64(b"A", newline=False))
for bad in [b"QUI", b"Q", b"QUJDR"]:
    try:
        binascii.a2b_base64(bad)
        print("no error")
    except ValueError:
        print(bad, "ValueError")

print("--- crc32")
print(binascii.crc32(b"123456789"), binascii.crc32(b"123456789") == 3421780262)
print(binascii.crc32(b"6789", binascii.crc32(b"12345")))
print(binascii.crc32(b""), binascii.crc32(b"", 5), binascii.crc32(b"a", 0xFFFFFFFF), binascii.crc32(bytes(range(256)) * 4))
print(binascii.crc32(bytearray(b"abc")), binascii.crc32(memoryview(b"abc")))

print("--- str is not bytes-like")
for f in (binascii.crc32, binascii.b2a_base64):
    try:
        f("abc")
    except TypeError:
        print("TypeError")
