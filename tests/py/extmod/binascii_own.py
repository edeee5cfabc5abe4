# binascii where this system's codecs go their own way: white space between hex pairs, the
# base64 decoder stopping after the first complete padding, and the error texts.
import binascii

print(binascii.unhexlify("01 ab"), binascii.unhexlify(" 01\nab "))
for bad in ["0 1", "0", "xy"]:
    try:
        binascii.unhexlify(bad)
    except ValueError as e:
        print(repr(bad), e)
print(binascii.a2b_base64(b"QQ==QQ=="), binascii.a2b_base64(b"QUI=QUI="), binascii.a2b_base64(b"Q=U=I="))
print(binascii.a2b_base64(b"QU*I#="), binascii.a2b_base64(b"====QUI="))
for bad in [b"QUI", b"QQ=", b"Q"]:
    try:
        binascii.a2b_base64(bad)
    except ValueError as e:
        print(bad, e)
try:
    binascii.crc32("abc")
except TypeError as e:
    print(e)
print(binascii.crc32(b"abc", -1), binascii.crc32(b"abc", 2**40 + 7))
