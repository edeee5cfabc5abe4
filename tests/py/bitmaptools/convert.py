# bitmaptools.readinto, dither and alphablend: argument errors and the edge cases named for
# them (the pixel comparisons with models of the formulas are in tests/scripts).
import bitmaptools
import displayio
import io

CS = displayio.Colorspace


def attempt(f, *args, **kw):
    try:
        f(*args, **kw)
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)


b = displayio.Bitmap(8, 1, 2)
bitmaptools.readinto(b, io.BytesIO(b'\x01'), 1)
print([b[i] for i in range(8)])
bitmaptools.readinto(b, io.BytesIO(b'\x01'), 1, reverse_pixels_in_element=True)
print([b[i] for i in range(8)])
attempt(bitmaptools.readinto, b, io.BytesIO(b'\x01'), 24, element_size=2)
attempt(bitmaptools.readinto, b, io.BytesIO(b'\x01'), 3)
attempt(bitmaptools.readinto, b, io.BytesIO(b'\x01'), 8, element_size=3)
attempt(bitmaptools.readinto, b, io.BytesIO(b'1234567'), 8)
attempt(bitmaptools.readinto, b, 5, 8)
# A very wide bitmap's row is read through the heap, not the machine stack.
wide = displayio.Bitmap(12000, 1, 65536)
bitmaptools.readinto(wide, io.BytesIO(bytes(range(256)) * 94), 16)
print(wide[0], wide[1], wide[11999])

grey = displayio.Bitmap(16, 8, 65536)
out = displayio.Bitmap(16, 8, 65536)
for value, name in ((0, 'black'), (0xFFFF, 'white'), (0x8410, 'grey')):
    grey.fill(value)
    bitmaptools.dither(out, grey, CS.RGB565)
    vals = set(out[i] for i in range(128))
    print(name, sorted(vals))
one = displayio.Bitmap(20, 3, 2)
src = displayio.Bitmap(20, 3, 256)
src.fill(255)
bitmaptools.dither(one, src, CS.L8, bitmaptools.DitherAlgorithm.FloydStenberg)
print(sum(one[i] for i in range(60)))
attempt(bitmaptools.dither, out, displayio.Bitmap(15, 8, 65536), CS.RGB565)
attempt(bitmaptools.dither, displayio.Bitmap(16, 8, 256), grey, CS.RGB565)
attempt(bitmaptools.dither, out, displayio.Bitmap(16, 8, 256), CS.RGB565)
attempt(bitmaptools.dither, out, grey, CS.L8)
attempt(bitmaptools.dither, out, grey, CS.RGB888)
attempt(bitmaptools.dither, out, grey, 1)
attempt(bitmaptools.dither, out, grey, CS.RGB565, algorithm=0)

a = displayio.Bitmap(4, 1, 256)
c = displayio.Bitmap(4, 1, 256)
d = displayio.Bitmap(4, 1, 256)
for i in range(4):
    a[i], c[i] = 10 * (i + 1), 200
bitmaptools.alphablend(d, a, c, CS.L8, 1.0, 0.0)
print([d[i] for i in range(4)])
bitmaptools.alphablend(d, a, c, CS.L8, 0.5, 0.5, skip_source1_index=20)
print([d[i] for i in range(4)])
m = displayio.Bitmap(4, 1, 256)
bitmaptools.alphablend(d, a, c, CS.L8, 0.5, 0.5, mask=m)
print([d[i] for i in range(4)])
attempt(bitmaptools.alphablend, d, a, displayio.Bitmap(3, 1, 256), CS.L8)
attempt(bitmaptools.alphablend, d, a, c, CS.RGB565)
attempt(bitmaptools.alphablend, d, a, c, CS.RGB888)
attempt(bitmaptools.alphablend, d, a, c, CS.L8, mask=displayio.Bitmap(3, 1, 256))
attempt(bitmaptools.alphablend, d, a, c, CS.L8, mask=displayio.Bitmap(4, 1, 2))
attempt(bitmaptools.alphablend, d, a, c, CS.L8, 1e30)
attempt(bitmaptools.alphablend, d, a, c, CS.L8, blendmode=1)
w16 = [displayio.Bitmap(2, 1, 65536) for _ in range(3)]
attempt(bitmaptools.alphablend, w16[0], w16[1], w16[2], CS.L8)
