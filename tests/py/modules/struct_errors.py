# struct: the errors of this system's struct (its own exception types and messages), and the
# values that CPython refuses but this system packs.
import struct


def attempt(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


attempt("count short", lambda: struct.pack("bb", 1))
attempt("count long", lambda: struct.pack("b", 1, 2))
attempt("s count", lambda: struct.pack("3s2s", b"a"))
attempt("exact size", lambda: struct.unpack("<h", bytes(3)))
attempt("exact size short", lambda: struct.unpack("<i", bytes(3)))
attempt("unpack extra arg", lambda: struct.unpack("<h", bytes(2), 99))
attempt("from short", lambda: struct.unpack_from("<i", bytes(6), 3))
attempt("from past end", lambda: struct.unpack_from("<b", bytes(2), 5))
attempt("from negative", lambda: struct.unpack_from("<b", bytes(2), -3))
attempt("into negative", lambda: struct.pack_into("<h", bytearray(2), -3, 1))
attempt("into short", lambda: struct.pack_into("<i", bytearray(5), 2, 1))
attempt("into past end", lambda: struct.pack_into("<b", bytearray(2), 9, 1))
attempt("into readonly", lambda: struct.pack_into("<b", b"ab", 0, 1))
attempt("space", lambda: struct.calcsize("b b"))
attempt("unknown code", lambda: struct.pack("<z", 1))
attempt("bool code", lambda: struct.calcsize("?"))
attempt("equals mode", lambda: struct.pack("=i", 1))
attempt("equals s", lambda: struct.pack("=2s", b"ab"))
attempt("trailing count", lambda: struct.calcsize("<b3"))
attempt("huge count", lambda: struct.calcsize("<99999999999999999999b"))
attempt("huge total", lambda: struct.calcsize("<4294967295s4294967295s"))
attempt("byte range", lambda: struct.pack("<b", 128))
attempt("ubyte range", lambda: struct.pack("<B", 256))
attempt("short range", lambda: struct.pack("<h", 40000))
attempt("unsigned negative", lambda: struct.pack("<H", -1))
attempt("unsigned int negative", lambda: struct.pack("<I", -1))
attempt("big unsigned negative", lambda: struct.pack("<Q", -(2**70)))
attempt("big overflow", lambda: struct.pack("<q", 2**64))
attempt("not a number", lambda: struct.pack("<i", "x"))
attempt("s not a buffer", lambda: struct.pack("2s", 5))
attempt("fmt not str", lambda: struct.calcsize(5))
attempt("half too large", lambda: struct.pack("<e", 1e10).hex())
attempt("half too small", lambda: struct.pack("<e", -1e10).hex())
attempt("half nan", lambda: struct.pack("<e", float("nan")).hex())
attempt("wide int field", lambda: struct.pack("<i", 2**31 + 5).hex())

# pack_into checks the value count after writing the values it had.
buf = bytearray(4)
attempt("into count", lambda: struct.pack_into("<bbbb", buf, 0, 1, 2))
print(buf)
