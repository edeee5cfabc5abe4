# exception blocks, unwinding and generators
def f(x):
    try:
        if x == 0:
            return 'early'
        return 'try'
    finally:
        print('finally', x)
print(f(0), f(1))
def g():
    try:
        return 1
    finally:
        return 2
print(g())
def loop():
    out = []
    for i in range(10):
        try:
            if i == 2:
                continue
            if i == 5:
                break
            out.append(i)
        finally:
            out.append('f%d' % i)
    return out
print(loop())
class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print('enter', self.name)
        return self
    def __exit__(self, t, v, tb):
        print('exit', self.name, t.__name__ if t else None)
        return self.swallow
for i in range(3):
    with CM('outer'):
        with CM('inner'):
            if i == 1:
                break
with CM('swallow', True):
    raise ValueError('x')
print('after swallow')
try:
    with CM('pass-through'):
        raise KeyError('k')
except KeyError:
    print('caught KeyError')
def raiser():
    try:
        raise ValueError('inner')
    except ValueError as e:
        raise TypeError('outer') from e
try:
    raiser()
except TypeError as e:
    print(type(e.__cause__).__name__, e.__suppress_context__)
try:
    try:
        1 / 0
    except ZeroDivisionError:
        raise KeyError('ctx')
except KeyError as e:
    print(type(e.__context__).__name__)
try:
    raise
except RuntimeError:
    print('no active exception')
def reraise():
    try:
        raise IndexError('a')
    except IndexError:
        raise
try:
    reraise()
except IndexError as e:
    print('reraised', e.args)
def gen(n):
    for i in range(n):
        x = yield i
        if x:
            print('got', x)
    return 'done'
g1 = gen(3)
print(next(g1), g1.send('hi'), next(g1))
try:
    next(g1)
except StopIteration as e:
    print('stop', e.args)
print(list(gen(4)), sum(x * x for x in range(5)))
def deleg():
    r = yield from gen(2)
    print('sub returned', r)
    yield 'last'
print(list(deleg()))
def thrower():
    try:
        yield 1
    except ValueError:
        yield 'handled'
t = thrower()
next(t)
print(t.throw(ValueError))
def closer():
    try:
        yield 1
    finally:
        print('closing')
c = closer()
next(c)
c.close()
new = gen(1)
try:
    new.send(1)
except TypeError:
    print('just-started send')
def stubborn():
    try:
        yield 1
    finally:
        yield 2
s = stubborn()
next(s)
try:
    s.close()
except RuntimeError:
    print('ignored GeneratorExit')
def counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    return inc
inc = counter()
inc(); inc()
print(inc())
def outer():
    x = 1
    def mid():
        def inner():
            nonlocal x
            x += 10
        inner()
        return x
    return mid()
print(outer())
def kw(a, b=2, *args, c, d=4, **rest):
    return a, b, args, c, d, sorted(rest.items())
print(kw(1, c=3), kw(1, 2, 3, 4, c=5, e=6), kw(*[1, 2], **{'c': 7, 'z': 8}))
for src in ["kw()", "kw(1)", "kw(1, a=2, c=3)"]:
    try:
        eval(src)
    except TypeError:
        print(src, '-> TypeError')
def fx():
    x = 1
    del x
    return x
try:
    fx()
except NameError:
    print('deleted local')
while True:
    break
else:
    print('not printed')
for i in []:
    pass
else:
    print('for-else')
lam = lambda x, y=3: x * y
print(lam(2), lam(2, 5), [(lambda q: q + 1)(i) for i in range(3)])
print({i: i * i for i in range(3)}, {i % 3 for i in range(10)} == {0, 1, 2})
a, (b, c), *d = 1, (2, 3), 4, 5
print(a, b, c, d)
x = 5
print('big' if x > 3 else 'small', x > 3 and x < 10, x < 3 or x == 5, not x, 1 < x < 10, 1 < x > 10)
# Identity as a value, negated, in conditions that jump on it and in and/or chains.
objs = [None, 0, 1, -5, 2 ** 40, True, False, "s", (), [], lam]
def ident(a, b):
    r = [a is b, a is not b, not (a is b), (a is b) is False, a is b is not None]
    if a is b:
        r.append("if is")
    if a is not b:
        r.append("if is not")
    if not a is b:
        r.append("if not is")
    while a is not b:
        r.append("while")
        break
    r.append(a is None and b is not None)
    r.append(a is not None or b)
    return r
for a in objs:
    print([ident(a, b) for b in (None, a, 0, [])])
big = 2 ** 40
print(big is big, [x is not None for x in (None, 0, "", big)], ident([], []))
