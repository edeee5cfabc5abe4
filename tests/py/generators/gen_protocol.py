# Generator protocol edges: send/throw/close/pend_throw, return values, re-entry,
# StopIteration escaping a body, yield from delegation of send/throw/close.
def err(f):
    try:
        r = f()
        print('ok', repr(r))
    except BaseException as e:
        print(type(e).__name__, e.args)

log = []
def g1():
    log.append('started')
    x = yield 1
    log.append(('got', x))
    y = yield 2
    return ('ret', y)
g = g1()
print(log)
print(next(g), log)
print(g.send('a'))
err(lambda: g.send('b'))
err(lambda: next(g))
err(lambda: g.send(None))
print(g.close(), g1().close())
err(lambda: g1().send(1))
fresh = g1()
print(fresh.send(None))

def stubborn():
    try:
        yield 'a'
    finally:
        yield 'b'
s = stubborn()
next(s)
err(s.close)
def swallow():
    try:
        yield 1
    except GeneratorExit:
        return 'ignored value'
sw = swallow()
next(sw)
print(sw.close())
def raises_other():
    try:
        yield 1
    except GeneratorExit:
        raise KeyError('from close')
ro = raises_other()
next(ro)
err(ro.close)

def catcher():
    while True:
        try:
            yield 'waiting'
        except ValueError as e:
            yield ('caught', e.args)
c = catcher()
next(c)
print(c.throw(ValueError))
print(next(c))
print(c.throw(ValueError('inst')))
print(next(c))
print(c.throw(ValueError, ValueError('val')))
err(lambda: c.throw(KeyError('out')))
err(lambda: next(c))
def notstarted():
    yield 1
ns = notstarted()
err(lambda: ns.throw(TypeError('early')))
err(lambda: next(ns))

def pend():
    try:
        yield 1
        yield 2
    except Exception as e:
        yield ('pended', type(e).__name__, e.args)
p = pend()
next(p)
e = OSError('p')
print(p.pend_throw(e))
print(p.pend_throw(e) is e)
print(next(p))

def ret5():
    yield 1
    return 5
r = ret5()
next(r)
err(lambda: r.send(None))
print([x for x in ret5()], list(ret5()))
def delegate():
    v = yield from ret5()
    yield ('inner returned', v)
print(list(delegate()))

def leak():
    yield 1
    raise StopIteration('escape')
lk = leak()
next(lk)
err(lambda: next(lk))
def reenter():
    yield next(me)
me = reenter()
err(lambda: next(me))

def inner():
    try:
        while True:
            got = yield 'inner'
            print('inner got', got)
    except ValueError:
        yield 'inner handled'
    finally:
        print('inner finally')
def outer():
    r = yield from inner()
    print('never here', r)
o = outer()
print(next(o), o.send('s1'), o.throw(ValueError))
o.close()
class It:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration
        return self.n
def from_iter():
    yield from It()
    yield from [10, 20]
    yield from range(2)
    yield from 'ab'
print(list(from_iter()))
def send_to_list():
    yield from [1, 2]
sl = send_to_list()
next(sl)
err(lambda: sl.send('x'))
gen_expr = (i * i for i in range(4))
print(next(gen_expr), list(gen_expr), list(gen_expr))
lam = lambda: (yield)
lg = lam()
print(next(lg), repr(lg).startswith('<generator object'))
err(lambda: lg.send(7))
def stop_in_body():
    for x in [1, 2]:
        try:
            next(iter([]))
        except StopIteration:
            yield 'stop handled %d' % x
print(list(stop_in_body()))
def gen_args(a, *b, c=3, **d):
    yield a, b, c, sorted(d)
print(next(gen_args(1, 2, c=4, z=5)))
err(lambda: gen_args())
# pend_throw on the innermost, the middle or the outermost generator of a yield from chain: the
# exception reaches the innermost one at its yield.
def pleaf():
    try:
        yield 'a'
        yield 'b'
    except Exception as e:
        yield ('leaf got', type(e).__name__, e.args)
    yield 'leaf end'
def plink(s):
    return (yield from s)
for which in (0, 1, 2):
    gens = [pleaf()]
    gens.append(plink(gens[-1]))
    gens.append(plink(gens[-1]))
    top = gens[-1]
    print(next(top), gens[which].pend_throw(OSError(which)), next(top), list(top))
