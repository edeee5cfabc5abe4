# Instance attributes in tables of every small size, with deletions and re-additions: a lookup
# of each name (present, deleted or never set), methods found past the instance's own table, and
# an attribute shadowing a method.
class C:
    def m(self):
        return "method"


names = ["a%d" % i for i in range(10)]
for n in range(0, 10):
    o = C()
    for k in range(n):
        setattr(o, names[k], k)
    for k in range(0, n, 3):
        delattr(o, names[k])
    seen = [getattr(o, x, None) for x in names]
    o.m2 = 5
    for k in range(0, n, 3):
        setattr(o, names[k], -k)
    seen2 = [getattr(o, x, None) for x in names]
    print(n, seen, seen2, hasattr(o, "zz"), o.m(), o.m2)
o = C()
o.m = lambda: "shadow"
print(o.m())
del o.m
print(o.m())
