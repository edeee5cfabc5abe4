# struct: packing and unpacking small records in a loop.
import struct

buf = bytearray(64)
total = 0
for i in range(100000):
    rec = struct.pack("<hIf", i & 0x7FFF, i * 3, 1.5)
    a, b, c = struct.unpack("<hIf", rec)
    struct.pack_into(">HH", buf, i & 31, a, i & 0xFFFF)
    total += a + b + int(c) + struct.unpack_from(">H", buf, i & 31)[0] + struct.calcsize("<hIf")
print(total)
