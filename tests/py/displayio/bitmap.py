# displayio.Bitmap: depth choice, the packed memory layout seen through the buffer protocol,
# fill patterns, subscripts and their errors.
import displayio


def setp(o, k, v):
    o[k] = v


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


# value_count -> bits per value
for vc in (1, 2, 3, 4, 5, 16, 17, 256, 257, 65536):
    print("depth", vc, displayio.Bitmap(4, 4, vc).bits_per_value)

# Layout: the leftmost pixel of a byte in its top bits; rows padded to whole words.
b = displayio.Bitmap(10, 2, 2)
b[0] = 1
b[9] = 1
b[1, 1] = 1
print("1bit", bytes(memoryview(b)).hex())
b = displayio.Bitmap(3, 1, 4)
b[0, 0] = 3
b[2, 0] = 1
print("2bit", bytes(memoryview(b)).hex())
b = displayio.Bitmap(3, 1, 16)
b[1, 0] = 0xA
print("4bit", bytes(memoryview(b)).hex())
b = displayio.Bitmap(5, 1, 256)
b[4] = 0x7F
print("8bit", bytes(memoryview(b)).hex())
b = displayio.Bitmap(3, 1, 65536)
b[1] = 0x1234
m = memoryview(b)
print("16bit", len(m), m[1] == 0x1234, bytes(m).hex())

# Reads back what was stored, at every depth, at both ends of each row.
for vc in (2, 4, 16, 256, 65536):
    b = displayio.Bitmap(37, 3, vc)
    top = vc - 1
    b[0, 0] = top
    b[36, 2] = top
    b[17, 1] = top // 2
    print("rw", vc, b[0, 0], b[36, 2], b[17, 1], b[1, 0], b[36, 1], sum(b[i] for i in range(37 * 3)))

# fill writes the value into every pixel word.
for vc, v in ((2, 1), (4, 2), (16, 5), (256, 0xA5), (65536, 0xBEEF)):
    b = displayio.Bitmap(7, 2, vc)
    b.fill(v)
    print("fill", vc, b[0, 0], b[6, 1], bytes(memoryview(b))[:4].hex())

b = displayio.Bitmap(4, 4, 4)
show("index 16", lambda: b[16])
show("index -1", lambda: b[-1])
show("x", lambda: b[4, 0])
show("y", lambda: b[0, -1])
show("value", lambda: setp(b, (2, 3), 5))
show("fill value", lambda: b.fill(4))
show("slice", lambda: b[0:2])
show("none", lambda: setp(b, 0, None))
show("tuple3", lambda: b[1, 2, 3])
show("width", lambda: displayio.Bitmap(32768, 1, 2))
show("height", lambda: displayio.Bitmap(1, -1, 2))
show("value_count", lambda: displayio.Bitmap(1, 1, 65537))
show("kw", lambda: displayio.Bitmap(1, 1, value_count=2))
show("empty", lambda: displayio.Bitmap(0, 4, 2).width)
b.dirty()
b.dirty(5, 5, 2, 2)
b.dirty(x1=1, y2=2)
b.deinit()
show("deinit", lambda: b[0])
show("deinit del", lambda: exec("del b[0]", {"b": b}))
show("deinit fill", lambda: b.fill(0))
b.deinit()
print("done")
# Sizes are computed in 64 bits before anything is allocated.
show("huge", lambda: displayio.Bitmap(32767, 32767, 65536))
show("large", lambda: displayio.Bitmap(32767, 8000, 65536))
