# yield from: values, send, throw, close, exceptions caught by the outer generator, re-entry.
def inner(n):
    got = []
    for i in range(n):
        x = yield i
        got.append(x)
    return ('inner done', got)

def outer(n):
    r = yield from inner(n)
    yield ('outer got', r)
    try:
        yield from failing()
    except ValueError as e:
        yield ('caught', e.args)
    yield 'end'

def failing():
    yield 'f1'
    raise ValueError('boom')

g = outer(3)
print(next(g), g.send('a'), g.send('b'), g.send('c'))
print(list(g))

def catcher():
    try:
        yield from inner(5)
    except KeyError as e:
        yield ('outer caught', e.args)

g = catcher()
print(next(g), next(g), g.throw(KeyError('k')))

def closer():
    try:
        yield 1
        yield 2
    finally:
        print('inner closed')

def wrap():
    try:
        yield from closer()
    finally:
        print('outer closed')

g = wrap()
print(next(g))
g.close()
print('closed')

def reenter():
    yield next(gr)

def outer_re():
    yield from reenter()

gr = outer_re()
try:
    next(gr)
except ValueError as e:
    print('ValueError')

def deep(k):
    if k == 0:
        yield 'bottom'
        return 'r0'
    r = yield from deep(k - 1)
    yield r
    return 'r%d' % k

print(list(deep(4)))

def stop_inside():
    yield from iter([1, 2])
    yield from (x * 10 for x in range(3))
    return 5

def take():
    r = yield from stop_inside()
    yield r

print(list(take()), sum(take()))

def gen_with_gi():
    yield from inner(2)

g = gen_with_gi()
print(next(g), next(g))
try:
    next(g)
except StopIteration as e:
    print('stop', e.value)
