# TilePaletteMapper: identity tables at binding, per-tile assignment, index forms, and the
# checks of values, lengths, slices and a second binding.
import displayio, tilepalettemapper
p = displayio.Palette(4)
m = tilepalettemapper.TilePaletteMapper(p, 2)
print(m.width, m.height, m.tilegrid, m.pixel_shader is p)
b = displayio.Bitmap(8, 4, 2)
g = displayio.TileGrid(b, pixel_shader=m, width=4, height=3, tile_width=4, tile_height=4)
print(m.width, m.height, m.tilegrid is g, m[0], m[1, 0])
m[1, 0] = [3, 2]
print(m[1, 0], m[1], m[5] == m[1, 1])
for v in ([1, 2, 3], [4], (1, 2), ["a"]):
    try:
        m[0] = v
    except Exception as e:
        print(type(e).__name__, e)
try:
    displayio.TileGrid(b, pixel_shader=m, width=1, height=1, tile_width=4, tile_height=4)
except RuntimeError as e:
    print("RuntimeError", e)
for i in ((4, 0), 12, -1):
    try:
        m[i]
    except IndexError as e:
        print("IndexError", e)
try:
    m[0:1]
except NotImplementedError as e:
    print("NotImplementedError", e)
