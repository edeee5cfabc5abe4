# displayio.Palette and displayio.ColorConverter: colour values, the ten input formats converted
# to RGB565, transparency and the errors of both classes.
import displayio


def setp(o, k, v):
    o[k] = v


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)

CS = displayio.Colorspace


p = displayio.Palette(4)
print(len(p), bool(p), [hex(c) for c in p])
p[0] = 0x123456
p[1] = (255, 0, 0)
p[2] = bytes((0xFF, 0x00, 0x00, 0x00))
p[3] = bytearray(b"\x01\x02\x03")
p[-1] = [4, 5, 6]
print([hex(c) for c in p], hex(p[-4]))
import array
p[0] = array.array("B", [9, 8, 7])
print(hex(p[0]))
show("neg", lambda: setp(p, 0, -1))
show("big", lambda: setp(p, 0, 0x1000000))
show("typecode", lambda: setp(p, 0, array.array("H", [1, 2, 3])))
show("len", lambda: setp(p, 0, b"\x01\x02"))
show("type", lambda: setp(p, 0, 1.5))
show("index", lambda: p[4])
show("slice", lambda: p[0:1])
show("del", lambda: exec("del p[0]", {"p": p}))
show("count", lambda: displayio.Palette(0))
show("count2", lambda: displayio.Palette(32768))
p.make_transparent(2)
print(p.is_transparent(2), p.is_transparent(1))
p.make_opaque(2)
print(p.is_transparent(2))
show("pi", lambda: p.make_transparent(4))
show("pi type", lambda: p.is_transparent("a"))
print(p.dither, displayio.Palette(1, dither=True).dither)
p.dither = 1
print(p.dither)

samples = (0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x7C00, 0x03E0, 0x1234, 0xABCD, 0x00FF, 0xFF00)
for name in ("RGB888", "RGB565", "RGB555", "RGB565_SWAPPED", "RGB555_SWAPPED", "BGR565", "BGR555",
             "BGR565_SWAPPED", "BGR555_SWAPPED", "L8"):
    c = displayio.ColorConverter(input_colorspace=getattr(CS, name))
    print(name, " ".join("%04x" % c.convert(v) for v in samples))
c = displayio.ColorConverter()
print("888", " ".join("%04x" % c.convert(v) for v in (0xFFFFFF, 0x123456, 0x808080, 0xFF0000, 0x00FF00, 0x0000FF)))
c.make_transparent(0x123456)
print("transparent", c.convert(0x123456), hex(c.convert(0x123457)))
show("twice", lambda: c.make_transparent(0))
c.make_opaque(0x999999)
print("opaque", hex(c.convert(0x123456)))
print(c.dither, displayio.ColorConverter(dither=True).dither)
c.dither = True
print(c.dither)
show("cs", lambda: displayio.ColorConverter(input_colorspace=1))
show("pos", lambda: displayio.ColorConverter(CS.RGB565))
show("color", lambda: c.convert("x"))
print(CS.L8, CS.BGR555_SWAPPED, CS.RGB888 == CS.RGB888, CS.RGB565 is CS.RGB555)
