# yield from a generator: sent values, return values, exceptions raised in and caught around the
# delegating frame, throw/close passing through, nesting, and re-entry while delegating.
def inner(n):
    got = []
    for i in range(n):
        x = yield i
        got.append(x)
    return ("inner done", got)

def outer(n):
    r = yield from inner(n)
    yield r
    r2 = yield from inner(1)
    return r2

g = outer(3)
print(next(g), g.send("a"), g.send("b"), g.send("c"), next(g))
try:
    g.send("z")
except StopIteration as e:
    print("returned", e.value)
print(list(outer(2)))

def raising(n):
    yield n
    raise KeyError(n)

def catcher():
    try:
        yield from raising(1)
    except KeyError as e:
        yield ("caught", e.args)
    try:
        yield from raising(2)
    finally:
        yield "finally ran"

g = catcher()
print(next(g), next(g), next(g), next(g))
try:
    next(g)
except KeyError as e:
    print("escaped KeyError", e.args)

def stop_inside():
    yield 1
    raise StopIteration("x")

def wrap(sub):
    v = yield from sub
    yield ("wrap got", v)

try:
    print(list(wrap(stop_inside())))
except RuntimeError as e:
    print("RuntimeError", e)

# Three levels of delegation, each returning a value to the level above.
def level(depth):
    if depth == 0:
        yield "leaf"
        return 0
    r = yield from level(depth - 1)
    yield ("level", depth, r)
    return r + 1

print(list(level(3)))

# throw and close while delegating reach the innermost generator.
def thrower():
    try:
        yield 1
        yield 2
    except ValueError as e:
        yield ("inner handled", e.args)
    finally:
        print("inner finally")

def delegator():
    try:
        yield from thrower()
    except GeneratorExit:
        print("outer GeneratorExit")
        raise
    yield "after"

g = delegator()
print(next(g), g.throw(ValueError("t")), next(g))
g = delegator()
print(next(g))
g.close()
g = delegator()
print(next(g))
try:
    g.throw(TypeError("u"))
except TypeError as e:
    print("TypeError out", e.args)

# Resuming the delegating generator from inside its sub-generator.
def reenter():
    yield next(me)

def host():
    try:
        yield from reenter()
    except ValueError as e:
        yield ("host caught", str(e))

me = host()
print(list(me))

# A sub-generator that finishes at once; and one driven partly from outside.
def empty():
    return "empty"
    yield

def uses_empty():
    r = yield from empty()
    yield r

print(list(uses_empty()))
sub = inner(4)
print(next(sub))
def takes_over():
    r = yield from sub
    yield r
print(list(takes_over()))

# sum/list/zip/for over delegating generators.
def chain(n):
    yield from range(n)
    yield from inner(n)
    yield from (i * 10 for i in range(n))
print(sum(chain(5)), list(zip(chain(3), chain(4))))
total = 0
for v in chain(6):
    total += v
print(total)
