# bitmapfilter: argument rules and the edge cases named for each filter (the pixel comparisons
# with a model of the formulas are in tests/scripts).
import bitmapfilter as bf
import displayio


def attempt(f, *args, **kw):
    try:
        f(*args, **kw)
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)


b = displayio.Bitmap(4, 3, 65536)
for i in range(12):
    b[i] = (i * 5171) & 0xFFFF
before = [b[i] for i in range(12)]
print(bf.morph(b, [0, 0, 0, 0, 1, 0, 0, 0, 0]) is b, [b[i] for i in range(12)] == before)
bf.mix(b, bf.ChannelScale(1, 1, 1))
bf.mix(b, bf.ChannelScaleOffset(1, 1, 1, 0, 0, 0))
print([b[i] for i in range(12)] == before)
print(bf.ChannelScale(1, 2, 3), bf.ChannelMixerOffset(*range(12)).b_add, bf.ChannelMixer(*range(9))[4])
bf.solarize(b, 1.0)
print([b[i] for i in range(12)] == before)
z = displayio.Bitmap(2, 2, 65536)
bf.morph(z, [0, 0, 0, 0, 1, 0, 0, 0, 0], add=1.0)
print(hex(z[0]))
t = bf.blend_precompute(lambda a, c: 2.0)
print(type(t).__name__, len(t), set(t))
d = displayio.Bitmap(4, 3, 65536)
m = displayio.Bitmap(4, 3, 2)
m[0] = 1
print(bf.blend(d, b, b, t, mask=m) is d, hex(d[0]) == hex(b[0]), hex(d[1]))
m[5] = 1
bf.lookup(b, lambda x: 0.0, mask=m)
print(b[5] == before[5], b[4])
mine = bytearray(4096)
print(bf.blend_precompute(lambda a, c: a, mine) is mine, mine[64 * 63], mine[63])

attempt(bf.morph, b, [1] * 8)
attempt(bf.morph, b, 5)
attempt(bf.morph, displayio.Bitmap(2, 2, 256), [1])
attempt(bf.morph, b, [1], mask=5)
attempt(bf.mix, b, (1, 1, 1))
attempt(bf.lookup, b, (abs, abs))
attempt(bf.false_color, b, displayio.Palette(255))
attempt(bf.false_color, b, 5)
attempt(bf.solarize, b, None)
attempt(bf.blend_precompute, abs, bytearray(10))
attempt(bf.blend_precompute, abs, b'x' * 4096)
attempt(bf.blend, d, b, displayio.Bitmap(4, 2, 65536), t)
attempt(bf.blend, d, b, b, bytes(10))
attempt(bf.blend, displayio.Bitmap(4, 3, 256), displayio.Bitmap(4, 3, 256), displayio.Bitmap(4, 3, 256), t)
