# Whole program: a small ray tracer in floats (vectors as objects, spheres, shading, shadows).
class Vec:
    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y, self.z + o.z)

    def __sub__(self, o):
        return Vec(self.x - o.x, self.y - o.y, self.z - o.z)

    def scale(self, k):
        return Vec(self.x * k, self.y * k, self.z * k)

    def dot(self, o):
        return self.x * o.x + self.y * o.y + self.z * o.z

    def norm(self):
        return self.scale(1.0 / self.dot(self) ** 0.5)



class Sphere:
    def __init__(self, centre, radius, colour, shine):
        self.centre = centre
        self.r2 = radius * radius
        self.colour = colour
        self.shine = shine

    def hit(self, origin, direction):
        oc = origin - self.centre
        b = oc.dot(direction)
        c = oc.dot(oc) - self.r2
        disc = b * b - c
        if disc < 0.0:
            return -1.0
        s = disc ** 0.5
        t = -b - s
        if t > 1e-3:
            return t
        t = -b + s
        return t if t > 1e-3 else -1.0

    def normal(self, p):
        return (p - self.centre).norm()


class Scene:
    def __init__(self):
        self.objects = [
            Sphere(Vec(0.0, -1000.0, 0.0), 999.0, Vec(0.6, 0.6, 0.6), 0.2),
            Sphere(Vec(0.0, 0.0, 5.0), 1.0, Vec(1.0, 0.2, 0.2), 0.5),
            Sphere(Vec(-2.0, 0.5, 6.0), 1.2, Vec(0.2, 1.0, 0.2), 0.3),
            Sphere(Vec(2.0, 0.3, 4.5), 0.8, Vec(0.2, 0.3, 1.0), 0.7),
        ]
        self.light = Vec(-5.0, 8.0, -2.0).norm()

    def nearest(self, origin, direction):
        best, hit = 1e30, None
        for obj in self.objects:
            t = obj.hit(origin, direction)
            if 0.0 < t < best:
                best, hit = t, obj
        return best, hit

    def trace(self, origin, direction, depth):
        t, obj = self.nearest(origin, direction)
        if obj is None:
            k = 0.5 * (direction.y + 1.0)
            return Vec(1.0 - 0.5 * k, 1.0 - 0.3 * k, 1.0)
        p = origin + direction.scale(t)
        n = obj.normal(p)
        lambert = n.dot(self.light)
        if lambert < 0.0:
            lambert = 0.0
        elif self.nearest(p, self.light)[1] is not None:
            lambert *= 0.2
        colour = obj.colour.scale(0.1 + 0.9 * lambert)
        if depth < 2 and obj.shine > 0.0:
            r = direction - n.scale(2.0 * direction.dot(n))
            colour = colour.scale(1.0 - obj.shine) + self.trace(p, r, depth + 1).scale(obj.shine)
        return colour


def render(width, height):
    scene = Scene()
    eye = Vec(0.0, 0.5, -1.0)
    histogram = [0] * 8
    for j in range(height):
        for i in range(width):
            d = Vec((i - width / 2) / width, (height / 2 - j) / height, 1.0).norm()
            c = scene.trace(eye, d, 0)
            level = (c.x + c.y + c.z) / 3.0
            histogram[min(7, int(level * 4.0))] += 1
    return histogram


h = render(192, 144)
# The brightest bin and the pixel count: the same in single and double precision.
print(round(h[3], -2), sum(h))
