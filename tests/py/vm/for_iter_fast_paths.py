# for loops over range iterator objects (stepped by the VM itself) and over generators resumed
# through sum/list/zip/next: edges of the range, and generators that return values or raise.
big = 2 ** 31 - 1
cases = [
    range(0), range(5), range(5, 0), range(5, 0, -1), range(-3, 3), range(3, -3, -2),
    range(-5, -1), range(10, 0, -3), range(0, 10, 4), range(0, 1, 100),
    range(big - 3, big), range(big - 5, big, 2), range(-big - 1, -big + 3),
    range(-big + 2, -big - 1, -1), range(2 ** 30 - 2, 2 ** 30 + 2), range(-2 ** 30 - 2, -2 ** 30 + 2),
    range(big - 1, big - 10, -4), range(0, big, 2 ** 30), range(big, -big - 1, -2 ** 30),
]
for r in cases:
    out = []
    for x in r:  # a range object: iterated through its iterator
        out.append(x)
    it = iter(r)
    out2 = [x for x in it]
    print(r, out == list(r) == out2, out[:3], out[-3:], len(out))
    for x in it:  # an exhausted iterator stays exhausted
        print("unexpected", x)

# Breaking out of and resuming a shared range iterator.
it = iter(range(10))
for x in it:
    if x == 3:
        break
print([x for x in it])

def gen(n):
    for i in range(n):
        yield i
    return "done"

def failing(n):
    yield from gen(n)
    raise ValueError("after", n)

print(sum(gen(10)), list(gen(5)), list(zip(gen(3), gen(10))), list(zip(range(10), gen(2))))
for g in (failing(3),):
    try:
        print(list(g))
    except ValueError as e:
        print("ValueError", e.args)
    print(list(g))
try:
    sum(failing(4))
except ValueError as e:
    print("sum ValueError", e.args)

g = gen(2)
print(next(g), next(g))
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)

def inner():
    x = yield 1
    return x

def outer():
    r = yield from inner()
    yield ("got", r)

g = outer()
print(next(g), g.send("sent"), list(g))

def raiser():
    yield 1
    raise StopIteration
try:
    print(list(raiser()))
except RuntimeError as e:
    print("RuntimeError", e)

def running():
    yield next(me)
me = running()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)
