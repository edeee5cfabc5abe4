# displayio.OnDiskBitmap on files written by the program: the header checks (signature, header
# size, compression, depth, size fields, short files), palette sizes from the colours-used field
# (1 included) and the shaders made for the depths; the pixels are checked on the board's panel.
import displayio
import struct


def bmp(bits, width, height, rows, header=40, compression=0, colors=0, palette=(), masks=None, offset=None, cut=None):
    head = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, 0, 0, 0, colors, 0)
    head = head[:header] + bytes(max(0, header - len(head)))
    extra = b"".join(struct.pack("<I", m) for m in masks) if masks else b""
    pal = b"".join(struct.pack("<I", c) for c in palette)
    off = 14 + header + len(extra) + len(pal) if offset is None else offset
    data = b"BM" + struct.pack("<IHHI", 0, 0, 0, off) + head + extra + pal + b"".join(rows)
    return data[:cut] if cut is not None else data


def load(name, data, mode="rb"):
    with open(name, "wb") as f:
        f.write(data)
    try:
        b = displayio.OnDiskBitmap(open(name, mode))
        return b
    except Exception as e:
        print(" ", type(e).__name__, e)
        return None




# 1 bit, colours-used 0: two entries from the file; rows padded to 4 bytes, stored bottom-up.
b = load("/one.bmp", bmp(1, 3, 2, [b"\xa0\0\0\0", b"\x40\0\0\0"], palette=(0x000000, 0xFFFFFF)))
print(b.width, b.height, type(b.pixel_shader).__name__, len(b.pixel_shader), hex(b.pixel_shader[1]))
# Colours-used 1: a one-entry palette, nothing written past it.
b = load("/c1.bmp", bmp(1, 8, 1, [b"\xff\0\0\0"], colors=1, palette=(0x123456,)))
print(len(b.pixel_shader), hex(b.pixel_shader[0]))
# Colours-used beyond what the depth can index: no more than 2^bits entries.
b = load("/c9.bmp", bmp(1, 8, 1, [b"\xff\0\0\0"], colors=9, palette=(0x111111, 0x222222)))
print(len(b.pixel_shader))
# 24 bits, width 3: 9 bytes a row padded to 12; a ColorConverter shader.
b = load("/rgb.bmp", bmp(24, 3, 1, [bytes(range(9)) + bytes(3)]))
print(b.width, type(b.pixel_shader).__name__)
b = load("/t16.bmp", bmp(16, 2, 1, [b"\xff\x7f\x00\xf8"]))
b = load("/b16.bmp", bmp(16, 2, 1, [b"\x00\xf8\xe0\x07"], compression=3, masks=(0xF800, 0x07E0, 0x001F)))
print(b.width, b.height, type(b.pixel_shader).__name__)
print("refused:")
for name, data in (
    ("/h64.bmp", bmp(24, 1, 1, [bytes(4)], header=64)),
    ("/rle.bmp", bmp(8, 1, 1, [bytes(4)], compression=1)),
    ("/bits0.bmp", bmp(0, 4, 4, [bytes(4)] * 4)),
    ("/bits3.bmp", bmp(3, 4, 4, [bytes(4)] * 4)),
    ("/w0.bmp", bmp(24, 0, 1, [])),
    ("/hneg.bmp", bmp(24, 1, -1, [bytes(4)])),
    ("/notbm.bmp", b"PM" + bmp(24, 1, 1, [bytes(4)])[2:]),
    ("/short.bmp", bmp(24, 1, 1, [bytes(4)])[:20]),
    ("/shorthdr.bmp", bmp(24, 1, 1, [bytes(4)])[:40]),
    ("/shortpal.bmp", bmp(8, 1, 1, [bytes(4)], palette=(1, 2, 3), cut=14 + 40 + 8)),
):
    print(name)
    load(name, data)
print("text mode:")
load("/text.bmp", bmp(24, 1, 1, [bytes(4)]), "r")
for arg in (5, None):
    try:
        displayio.OnDiskBitmap(arg)
    except TypeError as e:
        print("TypeError", e)
print(displayio.OnDiskBitmap("/rgb.bmp").width)
