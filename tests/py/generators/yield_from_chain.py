# Chains of nested yield from: a value sent to the outermost generator reaches the innermost one
# through every level; levels finishing, raising, being resumed directly or re-entered from the
# innermost one; recursive __iter__ over a class-based tree, as in real programs.
def leaf(tag, n):
    got = []
    for i in range(n):
        x = yield (tag, i)
        got.append(x)
    return got


def level(depth, n):
    if depth == 0:
        r = yield from leaf("leaf", n)
        return ("bottom", r)
    r = yield from level(depth - 1, n)
    yield ("level", depth, r)
    return depth


# Sent values reach the leaf; each level's return value is its parent's yield from result.
g = level(4, 3)
out = [next(g)]
k = 0
try:
    while True:
        k += 1
        out.append(g.send(k))
except StopIteration as e:
    out.append(("stop", e.value))
print(out)
print(list(level(6, 2)))


# The leaf raises: caught by a middle level, by the top, or by nobody (with finally blocks on the
# way up running innermost first).
def raiser(exc):
    yield "r1"
    raise exc


def mid_catch(exc, catch):
    try:
        r = yield from raiser(exc)
    except catch as e:
        yield ("mid caught", type(e).__name__, e.args)
        return "mid done"
    finally:
        print("mid finally")
    return r


def top_level(exc, catch):
    try:
        r = yield from mid_catch(exc, catch)
        yield ("top got", r)
    except Exception as e:
        yield ("top caught", type(e).__name__, e.args)
    finally:
        print("top finally")


for exc, catch in [(KeyError("k"), KeyError), (ValueError("v"), KeyError), (StopIteration("s"), RuntimeError),
                   (StopIteration("s2"), KeyError)]:
    print(list(top_level(exc, catch)))


def bare(exc):
    r = yield from mid_catch(exc, OSError)
    yield r


try:
    for v in bare(ZeroDivisionError("z")):
        print("bare", v)
except ZeroDivisionError as e:
    print("escaped", e)


# The leaf finished from outside before the level above resumes: the yield from gives None.
sub = leaf("s", 3)


def takes():
    r = yield from sub
    yield ("takes got", r)
    r2 = yield from level(1, 1)
    yield ("takes got", r2)


def outer_takes():
    yield from takes()


t = outer_takes()
print(next(t), next(sub), next(sub), list(sub))
print(list(t))

# A middle level resumed directly while the top is suspended in its yield from.
m = level(2, 4)


def top2():
    r = yield from m
    yield ("top2", r)


t2 = top2()
print(next(t2), next(m), next(t2), m.send("direct"), t2.send("via top"), list(t2))


# Re-entry from the leaf into a level of its own chain, or into the top, is refused.
def reenter(target):
    yield "first"
    try:
        yield next(target[0])
    except ValueError as e:
        yield ("leaf", str(e))
    yield "leaf end"


def link(sub_gen):
    return (yield from sub_gen)


for which in range(1, 4):
    holder = []
    gens = [reenter(holder)]
    for i in range(3):
        gens.append(link(gens[-1]))
    holder.append(gens[which])
    print(which, list(gens[-1]))


# Close and throw into a deep chain reach the innermost generator; finally blocks run inside out.
def fin(depth):
    try:
        if depth == 0:
            yield "deep"
            yield "deep2"
        else:
            yield from fin(depth - 1)
    finally:
        print("finally", depth)


f = fin(3)
print(next(f))
f.close()
f = fin(2)
print(next(f))
try:
    f.throw(IndexError("thrown"))
except IndexError as e:
    print("thrown out", e)
f = fin(2)
print(next(f), next(f))
print(list(f))


# The bottom of a chain is another iterator kind: a range, a list, a class with __next__.
class Count:
    def __init__(self, n):
        self.i = 0
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        self.i += 1
        if self.i > self.n:
            raise StopIteration
        return self.i * 100


def over(it, depth):
    if depth == 0:
        r = yield from it
        return r
    return (yield from over(it, depth - 1))


print(list(over(range(3), 3)), list(over([7, 8], 2)), list(over(Count(3), 4)), list(over(iter(()), 5)))


# A generator's yield from into a generator, each with locals, driven by zip and sum.
def letters(s):
    for c in s:
        yield c


def nested(s, d):
    if d == 0:
        yield from letters(s)
    else:
        yield from nested(s, d - 1)
        yield d


print(list(zip(nested("abc", 3), nested("xyz", 1))), sum(1 for _ in nested("hello", 7)))


# Coroutines awaiting coroutines, driven by send.
class Ready:
    def __init__(self, v):
        self.v = v

    def __await__(self):
        got = yield ("waiting", self.v)
        return (self.v, got)


async def c_leaf(v):
    return await Ready(v)


async def c_mid(v):
    a = await c_leaf(v)
    b = await c_leaf(v + 1)
    return [a, b]


async def c_top():
    return await c_mid(10)


co = c_top()
res = [co.send(None), co.send("s1")]
try:
    co.send("s2")
except StopIteration as e:
    res.append(e.value)
print(res)


# In-order traversal of a binary tree by recursive __iter__, with early exits that leave chains
# suspended, and two traversals interleaved.
class Node:
    def __init__(self, key):
        self.key, self.left, self.right = key, None, None

    def __iter__(self):
        if self.left:
            yield from self.left
        yield self.key
        if self.right:
            yield from self.right


def insert(root, key):
    if root is None:
        return Node(key)
    n = root
    while True:
        if key < n.key:
            if n.left is None:
                n.left = Node(key)
                return root
            n = n.left
        else:
            if n.right is None:
                n.right = Node(key)
                return root
            n = n.right


root = None
x = 7
keys = []
for _ in range(200):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    keys.append(x % 1000)
    root = insert(root, keys[-1])
print(list(root) == sorted(keys), sum(root))
for limit in (0, 1, 50, 199):
    got = []
    for k in root:
        if len(got) == limit:
            break
        got.append(k)
    print(limit, got == sorted(keys)[:limit])
print(all(a == b for a, b in zip(root, iter(root))), [a - b for a, b in zip(root, sorted(keys)) if a != b])


# __iter__ found on the class in its different forms (an instance attribute of that name is not
# used); a generator made by it is driven by for, by yield from and by list.
def gen_iter(self):
    yield from range(self.n)


class Forms:
    def __init__(self, n):
        self.n = n
        self.__iter__ = lambda: iter("instance attribute")


class AsGenerator(Forms):
    __iter__ = gen_iter


class AsStatic(Forms):
    __iter__ = staticmethod(lambda: iter([10, 20]))


class AsClassMethod(Forms):
    @classmethod
    def __iter__(cls):
        yield cls.__name__


class AsLambda(Forms):
    __iter__ = lambda self: iter(range(self.n, 0, -1))


class Inherited(AsGenerator):
    pass


class NotIterator(Forms):
    def __iter__(self):
        return 5


def through(obj):
    r = yield from obj
    return r


for cls in (AsGenerator, AsStatic, AsClassMethod, AsLambda, Inherited, NotIterator):
    try:
        print(cls.__name__, [v for v in cls(3)], list(through(cls(2))), list(cls(1)))
    except TypeError as e:
        print(cls.__name__, "TypeError")
