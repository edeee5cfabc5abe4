# bitmaptools drawing and copying: the argument rules, the errors and the edge cases named for
# each function (the pixel-for-pixel comparisons with PIL are in tests/scripts).
import array
import bitmaptools
import displayio


def rows(b):
    return [''.join('%x' % b[x, y] for x in range(b.width)) for y in range(b.height)]


def attempt(f, *args, **kw):
    try:
        f(*args, **kw)
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)


print(bitmaptools.BlendMode.Normal, bitmaptools.BlendMode.Screen)
print(bitmaptools.DitherAlgorithm.Atkinson, bitmaptools.DitherAlgorithm.FloydStenberg)
print([n for n in dir(bitmaptools) if not n.startswith('_')])

b = displayio.Bitmap(6, 3, 4)
bitmaptools.draw_line(b, 0, 0, 3, 1, 1)
print(rows(b))
b = displayio.Bitmap(4, 4, 2)
bitmaptools.draw_line(b, 2, -1000, 2, 1000, 1)
print(rows(b))

# Dirty rectangles are what a display refreshes; an open two-point polygon marks its last
# column and row too (the dirty area is seen through a fresh bitmap's dirty() call: none here,
# so the effect is checked through pixels).
b = displayio.Bitmap(5, 5, 2)
bitmaptools.draw_polygon(b, array.array('h', [0, 4]), array.array('h', [0, 4]), 1, close=False)
print(rows(b))
bitmaptools.draw_polygon(b, bytes([200]), bytes([1]), 1)
print(rows(b))
b = displayio.Bitmap(11, 11, 2)
bitmaptools.draw_circle(b, 5, 5, 0, 1)
print(sum(b[i] for i in range(121)), b[5, 5])

b = displayio.Bitmap(5, 1, 8)
for i, v in enumerate([1, 2, 3, 4, 0]):
    b[i] = v
bitmaptools.blit(b, b, 1, 0, x1=0, y1=0, x2=4, y2=1)
print(rows(b))
for i, v in enumerate([1, 2, 3, 4, 0]):
    b[i] = v
bitmaptools.blit(b, b, 0, 0, x1=1, y1=0, x2=5, y2=1)
print(rows(b))

b = displayio.Bitmap(4, 4, 4)
bitmaptools.fill_region(b, 2, 2, None, None, 1)
print(rows(b))
bitmaptools.fill_region(b, 0, 0, 1, 1, 3)
bitmaptools.boundary_fill(b, 3, 3, 1)  # already the fill colour
print(rows(b))
bitmaptools.boundary_fill(b, 0, 3, 2)
print(rows(b))
bitmaptools.boundary_fill(b, 0, 3, 3, 0)  # start pixel is not the given colour: nothing
print(rows(b))
bitmaptools.replace_color(b, 2, 1)
print(rows(b))

# arrayblit: counts, element sizes and the skip index.
b = displayio.Bitmap(3, 2, 16)
attempt(bitmaptools.arrayblit, b, bytes(3), x2=2, y2=2)
bitmaptools.arrayblit(b, array.array('L', [0x11, 2, 3, 4, 5, 6]), skip_index=4)
print(rows(b))

# Errors.
b = displayio.Bitmap(8, 8, 4)
p = displayio.Palette(2)
attempt(bitmaptools.fill_region, p, 0, 0, 1, 1, 1)
attempt(bitmaptools.fill_region, b, 0, 0, 9, 1, 1)
attempt(bitmaptools.fill_region, b, 3, 0, 2, 1, 1)
attempt(bitmaptools.fill_region, b, 'a', 0, 2, 1, 1)
attempt(bitmaptools.fill_region, b, 0, 0, 2, 1, 4)
attempt(bitmaptools.fill_region, b, 0, 0, 2, 1, -1)
attempt(bitmaptools.replace_color, b, 0, 4)
attempt(bitmaptools.draw_line, b, 0, 0, 1, 1, 16)
attempt(bitmaptools.draw_polygon, b, array.array('h', [1]), array.array('b', [1]), 1)
attempt(bitmaptools.draw_polygon, b, array.array('h', [1, 2]), array.array('h', [1]), 1)
attempt(bitmaptools.draw_circle, b, 5, 5, -1, 1)
attempt(bitmaptools.draw_circle, b, 9, 5, 1, 1)
attempt(bitmaptools.boundary_fill, b, 0, 0, 16)
attempt(bitmaptools.boundary_fill, b, 0, 0, 1, 16)
attempt(bitmaptools.boundary_fill, b, 8, 0, 1)
big = displayio.Bitmap(2, 2, 256)
attempt(bitmaptools.blit, b, big, 0, 0)
attempt(bitmaptools.blit, b, b, 9, 0)
attempt(bitmaptools.blit, b, b, 0, 0, x1=5, x2=4)
attempt(bitmaptools.rotozoom, b, big)
attempt(bitmaptools.rotozoom, b, b, dest_clip0=5)
attempt(bitmaptools.rotozoom, b, b, dest_clip0=(1, 2, 3))
dead = displayio.Bitmap(2, 2, 2)
dead.deinit()
attempt(bitmaptools.fill_region, dead, 0, 0, 1, 1, 1)

# rotozoom: a clip pair given in reverse order is swapped; a negative scale means 1.
s = displayio.Bitmap(2, 2, 4)
s[0, 0], s[1, 0], s[0, 1], s[1, 1] = 1, 2, 3, 0
d = displayio.Bitmap(4, 4, 4)
bitmaptools.rotozoom(d, s, scale=-2.0, skip_index=0)
print(rows(d))
d.fill(0)
bitmaptools.rotozoom(d, s, ox=0, oy=0, px=0, py=0, scale=2.0, dest_clip0=(3, 3), dest_clip1=(0, 0))
print(rows(d))
