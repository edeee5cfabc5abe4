# Argument binding across prelude signature sizes: parameter, keyword-only, default and local
# counts on both sides of each signature-byte boundary, exact positional calls next to calls that
# need defaults, keywords or cells, and generator and coroutine frames.
def outcome(f, *args, **kw):
    try:
        return f(*args, **kw)
    except TypeError:
        return 'TypeError'

def make(src, name):
    ns = {}
    exec(src, ns)
    return ns[name]

# Positional parameter counts: 3 fits the one-byte signature, then each further byte adds a bit.
for n in (0, 1, 2, 3, 4, 7, 8, 15, 16, 31, 32, 63, 64, 65):
    names = ['p%d' % i for i in range(n)]
    f = make('def f(%s):\n    return [%s]\n' % (', '.join(names), ', '.join(names)), 'f')
    args = list(range(100, 100 + n))
    print(n, f(*args) == args, outcome(f, *args, 0), n == 0 or outcome(f, *args[:-1]))
    print(n, n == 0 or f(*args[:-1], **{names[-1]: -1})[-1])

# Defaults: all given (exact call), some missing, keyword-filled.
for d in (1, 2, 3, 15, 16, 17):
    names = ['a%d' % i for i in range(d + 1)]
    params = [names[0]] + ['%s=%d' % (nm, -i) for i, nm in enumerate(names[1:], 1)]
    f = make('def f(%s):\n    return [%s]\n' % (', '.join(params), ', '.join(names)), 'f')
    print(d, f(*range(d + 1)), f(7), f(7, **{names[-1]: 'k'})[-1], outcome(f), outcome(f, *range(d + 2)))

# Keyword-only parameters, with and without defaults.
for k in (1, 2, 15, 16, 17):
    names = ['k%d' % i for i in range(k)]
    with_def = ['%s=%d' % (nm, i) for i, nm in enumerate(names)]
    f = make('def f(a, *, %s):\n    return [a, %s]\n' % (', '.join(names), ', '.join(names)), 'f')
    g = make('def g(a, *, %s):\n    return [a, %s]\n' % (', '.join(with_def), ', '.join(names)), 'g')
    kw = {nm: i * 10 for i, nm in enumerate(names)}
    print(k, f(1, **kw), outcome(f, 1), g(2), g(3, **{names[-1]: 'z'})[-1], outcome(g, 1, 2))

# Frames larger than the one-byte signature's 16 slots (as large as the Python stack allows).
for n_locals in (14, 15, 16, 17, 63, 64, 65, 300):
    body = ''.join(' v%d=a+%d\n' % (i, i) for i in range(n_locals))
    f = make('def f(a, b):\n%s return v%d + b\n' % (body, n_locals - 1), 'f')
    print(n_locals, f(1, 2), outcome(f, 1))

# Keyword names built at run time, positional and keyword mixes.
def kwf(a, b=1, *, c=2):
    return a + b + c
key = ''.join(['c'])
print(kwf(1), kwf(1, 2), kwf(1, c=5), kwf(1, **{key: 7}), kwf(b=3, a=1), outcome(kwf, 1, a=1), outcome(kwf, 1, d=1))
def star(a, *rest, k=0, **kw):
    return a, rest, k, sorted(kw.items())
print(star(1), star(1, 2, 3), star(1, k=4, z=5), outcome(star))

# Closed-over parameters and locals become cells in an exact call too.
def outer(x, y):
    def inner():
        return x + y + z
    z = 10
    return inner
print(outer(1, 2)(), outer('a', 'b') if False else outer(3, 4)())
def many_cells(a, b, c, d):
    fs = [lambda: a, lambda: b, lambda: c, lambda: d]
    return [f() for f in fs]
print(many_cells(1, 2, 3, 4))

# A long body: code info past 63 bytes (two-byte sizes), with a cell.
names = ['q%d' % i for i in range(40)]
src = 'def f(%s):\n    g = lambda: q0\n%s    return g() + q39\n' % (
    ', '.join(names), ''.join('    q%d = q%d + 1\n' % (i, i) for i in range(40)))
f = make(src, 'f')
print(f(*range(40)), outcome(f, *range(39)))

# Generator frames: exact, defaulted and keyword calls.
def gen(a, b, c=3):
    yield a
    yield b
    yield c
print(list(gen(1, 2)), list(gen(1, 2, 4)), list(gen(b=5, a=6)), outcome(gen))
g = make('def g(%s):\n    yield [%s]\n' % (', '.join(names), ', '.join(names)), 'g')
print(next(g(*range(40))) == list(range(40)), outcome(g, 1))

# A coroutine's flags take a fifth signature byte.
async def co(a, b, *, c=1):
    return a + b + c
c = co(1, 2, c=3)
try:
    c.send(None)
except StopIteration as e:
    print('coroutine', e.value)

# Methods: bound calls add self in front of the arguments.
class P:
    def __init__(self, x, y=0):
        self.x = x
        self.y = y
    def m(self, a, *, b=2):
        return self.x + a + b
p = P(1)
print(p.m(2), p.m(2, b=5), P.m(p, 3), outcome(p.m), outcome(P, 1, 2, 3), P(x=4).x)

# Exact positional calls up to 7 parameters with locals and nested handlers (frames of up to 64
# slots): the locals past the parameters start unbound even where a deeper frame has just used
# the same stack words.
def probe_src(n, n_locals, depth):
    names = ['a%d' % i for i in range(n)]
    lines = ['def f(%s):' % ', '.join(names)]
    ind = '    '
    for _ in range(depth):
        lines.append(ind + 'try:')
        ind += '    '
    lines.append(ind + 'if a0:')
    lines += [ind + '    w%d = %d' % (i, i) for i in range(n_locals)]
    lines.append(ind + 'try:')
    lines.append(ind + '    return [%s] + [%s]' % (', '.join(names), ', '.join('w%d' % i for i in range(n_locals))))
    lines.append(ind + 'except NameError:')
    lines.append(ind + "    return 'unbound'")
    for _ in range(depth):
        ind = ind[:-4]
        lines.append(ind + 'except ValueError:')
        lines.append(ind + '    pass')
    return '\n'.join(lines) + '\n'
for n in (1, 2, 3, 4, 5, 7):
    for n_locals, depth in ((1, 0), (12, 1), (13, 2), (40, 2)):
        f = make(probe_src(n, n_locals, depth), 'f')
        full = f(*([1] * n))
        print(n, n_locals, depth, full == [1] * n + list(range(n_locals)), f(*([0] * n)), outcome(f, *([1] * (n + 1))),
              outcome(f, *([1] * (n - 1))))

# Two-byte signatures that take the complete binding: a default, a keyword-only parameter.
def five_def(a, b, c, d, e=5):
    return a, b, c, d, e
def five_kw(a, b, c, d, *, e):
    return a, b, c, d, e
print(five_def(1, 2, 3, 4), five_def(1, 2, 3, 4, 0), outcome(five_def, 1, 2, 3), outcome(five_def, *range(6)))
print(five_kw(1, 2, 3, 4, e=0), outcome(five_kw, 1, 2, 3, 4), outcome(five_kw, 1, 2, 3, 4, 5))

# A recursive closure over five names (one a cell it updates) with two parameters: the closed
# values are leading positional words of every call, seven in all.
def subsets(n):
    found = 0
    picked, weights, limit, tag = [], [3, 5, 7, 11, 13, 17][:n], n * 6, 's'
    def go(i, acc):
        nonlocal found
        if acc > limit:
            return
        if i == len(weights):
            found += 1
            picked.append(tag + str(acc))
            return
        go(i + 1, acc + weights[i])
        go(i + 1, acc)
    go(0, 0)
    return found, picked[0], picked[-1], outcome(go, 0), outcome(go, 0, 0, 0)
print([subsets(n) for n in range(1, 7)])

# Methods with one to three arguments after self, called bound, unbound and wrongly.
class M:
    def one(self, a):
        return (a,)
    def two(self, a, b):
        return a, b
    def three(self, a, b, c):
        return a, b, c
m = M()
print(m.one(1), m.two(1, 2), m.three(1, 2, 3), M.three(m, 4, 5, 6), outcome(m.two, 1), outcome(m.three, 1, 2, 3, 4),
      outcome(m.one, a=1), outcome(M.one, m))
