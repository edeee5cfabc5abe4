# displayio.TileGrid and displayio.Group from Python: construction checks, tile subscripts,
# properties, layer membership, and the nesting checks (cycles and depth raise ValueError).
import displayio


def setp(o, k, v):
    o[k] = v


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


pal = displayio.Palette(2)
bmp = displayio.Bitmap(8, 8, 2)
t = displayio.TileGrid(bmp, pixel_shader=pal, width=4, height=2, tile_width=2, tile_height=4, x=3, y=-2)
print(t.width, t.height, t.tile_width, t.tile_height, t.x, t.y, t.hidden, t.flip_x, t.flip_y, t.transpose_xy)
t[5] = 1
print([t[i] for i in range(8)], t[1, 1], t[(3, 0)])
t[3, 1] = 7
print(t[7])
show("t8", lambda: t[8])
show("t-1", lambda: t[-1])
show("t4,0", lambda: t[4, 0])
show("tile", lambda: setp(t, 0, 8))
show("none", lambda: setp(t, 0, None))
show("del", lambda: exec("del t[0]", {"t": t}))
show("slice", lambda: t[0:1])
t.x = 10
t.y = 20
t.flip_x = 1
t.transpose_xy = True
t.hidden = True
print(t.x, t.y, t.flip_x, t.transpose_xy, t.hidden)
print(t.contains((10, 20, 0)), t.contains((17, 27, 0)), t.contains((18, 20, 0)), t.contains((9, 21, 0)))
show("contains", lambda: t.contains((1, 2)))
print(t.bitmap is bmp, t.pixel_shader is pal)
t.bitmap = displayio.Bitmap(8, 8, 4)
show("bitmap size", lambda: setattr(t, "bitmap", displayio.Bitmap(8, 4, 2)))
show("bitmap type", lambda: setattr(t, "bitmap", pal))
cc = displayio.ColorConverter()
t.pixel_shader = cc
print(t.pixel_shader is cc)
show("shader type", lambda: setattr(t, "pixel_shader", bmp))
show("ctor bitmap", lambda: displayio.TileGrid(pal, pixel_shader=pal))
show("ctor shader", lambda: displayio.TileGrid(bmp, pixel_shader=None))
show("ctor tw", lambda: displayio.TileGrid(bmp, pixel_shader=pal, tile_width=3))
show("ctor th", lambda: displayio.TileGrid(bmp, pixel_shader=pal, tile_height=5))
show("ctor noshader", lambda: displayio.TileGrid(bmp))
big = displayio.TileGrid(displayio.Bitmap(300, 1, 2), pixel_shader=pal, width=3, height=1, tile_width=1, tile_height=1)
big[2] = 299
print(big[2], big[0])
show("big tile", lambda: setp(big, 0, 300))


class Sub(displayio.TileGrid):
    pass


s = Sub(bmp, pixel_shader=pal)
g = displayio.Group(scale=2, x=10, y=-3)
print(len(g), bool(g), g.scale, g.x, g.y, g.hidden)
g.append(s)
g.insert(0, t)
g.insert(len(g), displayio.TileGrid(bmp, pixel_shader=pal))
print(len(g), bool(g), g.index(s), g[1] is s, g[-3] is t)
show("insert", lambda: g.insert(len(g) + 1, displayio.TileGrid(bmp, pixel_shader=pal)))
show("twice", lambda: g.append(t))
show("int", lambda: g.append(3))
show("index", lambda: g.index(big))
show("slice", lambda: g[0:1])
show("scale", lambda: displayio.Group(scale=0))
show("scale set", lambda: setattr(g, "scale", 0))
show("g[5]", lambda: g[5])
other = displayio.Group()
show("other", lambda: other.append(s))
popped = g.pop()
other.append(popped)
print(len(g), len(other), g.pop(0) is t, len(g))
g.remove(s)
print(len(g))
show("remove", lambda: g.remove(s))
g.append(s)
g[0] = t
print(g[0] is t, len(g))
other.append(s)
del g[0]
print(len(g))
g.scale = 3
g.x = 4
g.y = 5
g.hidden = True
print(g.scale, g.x, g.y, g.hidden)
for tg in (t, s):
    g.append(tg) if tg is t else None
g.sort(key=lambda layer: 0)
print([type(layer).__name__ for layer in g])
print([type(layer).__name__ for layer in other])

# Cycles and depth are refused when the layer is added.
a = displayio.Group()
b = displayio.Group()
c = displayio.Group()
a.append(b)
b.append(c)
show("self", lambda: a.append(a))
show("cycle", lambda: c.append(a))
print(len(a), len(b), len(c))
chain = displayio.Group()
n = 1
try:
    while True:
        parent = displayio.Group()
        parent.append(chain)
        chain = parent
        n += 1
except ValueError as e:
    print("depth", n, e)
# Depth counts both sides of the join.
left = displayio.Group()
x = left
for i in range(20):
    y = displayio.Group()
    x.append(y)
    x = y
right = displayio.Group()
z = right
for i in range(15):
    w = displayio.Group()
    z.append(w)
    z = w
show("join", lambda: x.append(right))
small = displayio.Group()
small.append(displayio.Group())
x.append(small)
print("joined")
# Tile counts are computed in 64 bits before the tile numbers are allocated.
show("tiles", lambda: displayio.TileGrid(displayio.Bitmap(300, 1, 2), pixel_shader=pal, width=65535, height=65535,
                                         tile_width=1, tile_height=1))
show("tiles big", lambda: displayio.TileGrid(bmp, pixel_shader=pal, width=3000, height=3000))
