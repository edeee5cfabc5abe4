# vectorio shapes off a display: contains() for each geometry, property round trips, the
# points checks of Polygon (a failed assignment of too few points keeps them, a bad point empties
# them) and the shader check.
import vectorio, displayio
p = displayio.Palette(4)
c = vectorio.Circle(pixel_shader=p, radius=1)
print([(x, y) for y in range(-2, 3) for x in range(-2, 3) if c.contains(x, y)])
r = vectorio.Rectangle(pixel_shader=p, width=3, height=2, x=10, y=5)
g = displayio.Group()
g.append(r)
print(r.contains(12, 6), r.contains(13, 6), r.location, r.width, r.height)
pg = vectorio.Polygon(pixel_shader=p, points=[(0, 0), (10, 0), (0, 10)])
print(pg.contains(2, 2), pg.contains(8, 8), pg.points)
try:
    pg.points = [(0, 0), (1, 1)]
except TypeError as e:
    print("TypeError", e)
print(pg.points)
try:
    pg.points = [(0, 0), [1, 1], (2, 2)]
except TypeError as e:
    print("TypeError", e)
print(pg.points, pg.contains(2, 2))
c.radius = -5
print(c.radius, c.color_index)
c.color_index = 3
print(c.color_index)
try:
    vectorio.Rectangle(pixel_shader=None, width=1, height=1)
except TypeError as e:
    print("TypeError", e)
for kw in ({"radius": 0}, {"radius": 3, "x": 40000}, {"radius": 2, "pixel_shader": displayio.Bitmap(1, 1, 2)}):
    args = {"pixel_shader": p}
    args.update(kw)
    try:
        vectorio.Circle(**args)
    except Exception as e:
        print(type(e).__name__, e)
for bad in ("x", [(0, 0), (1, 2, 3), (4, 4)], [(0, 0), (1, 99999), (4, 4)]):
    try:
        vectorio.Polygon(pixel_shader=p, points=bad)
    except Exception as e:
        print(type(e).__name__, e)
r.location = (1, 2)
print(r.x, r.y, r.hidden)
r.hidden = True
print(r.hidden)
for loc in ((1,), [1, 2], (1, "a")):
    try:
        r.location = loc
    except Exception as e:
        print(type(e).__name__, e)
try:
    g.append(r)
except ValueError as e:
    print("ValueError", e)
