# Operator dispatch: small-int edges, reflected operands, in-place fallback, containment,
# unpacking and the standard TypeError/ValueError texts.
def show(src, env=None):
    try:
        r = eval(src, env or {})
        print(src, '=', repr(r), type(r).__name__)
    except Exception as e:
        print(src, '->', type(e).__name__, e)

for src in ['-(-2**30)', 'abs(-2**30)', '(2**30 - 1) + 1', '1 << 30', '1 << 29', '1 << -1',
            '-1 >> 100', '5 >> 31', '5 >> 32', '-5 >> 1000', '7 / 2', '7 // 0', '7 % 0', 'divmod(7, 0)',
            '7 / 0', '2 ** -1', '3 ** 40', '(-3) ** 41', '2 ** 0', '0 ** 0', '(-1) ** 31',
            '-2**30 * -1', '2**15 * 2**15', '-2**15 * 2**16', '(-2**30) // -1', '(-2**30) % -1',
            '0 - (-2**30)', '1 << 31', '-1 << 31', '(2**30 - 1) << 1', '3 @ 4',
            '[] + 1', '1 + []', '"a" * "b"', '[1] * 1.5', 'None < 1', '1 in 2', '"a" in 1',
            '{} - {}', '(1,) < [1]', '~2**64', '-(2**64)', 'abs(-(2**64))']:
    show(src)

class R:
    def __init__(self, v):
        self.v = v
    def __radd__(self, o):
        return ('radd', o, self.v)
    def __rsub__(self, o):
        return ('rsub', o)
    def __rmul__(self, o):
        return ('rmul', o)
    def __rlshift__(self, o):
        return ('rlshift', o)
    def __rpow__(self, o):
        return ('rpow', o)
    def __rfloordiv__(self, o):
        return ('rfloordiv', o)
    def __rtruediv__(self, o):
        return ('rtruediv', o)
    def __rmod__(self, o):
        return ('rmod', o)
    def __rand__(self, o):
        return ('rand', o)
    def __ror__(self, o):
        return ('ror', o)
    def __rxor__(self, o):
        return ('rxor', o)
    def __rrshift__(self, o):
        return ('rrshift', o)
r = R(9)
print(1 + r, 2 - r, 3 * r, 4 << r, 5 ** r, 6 // r, 7 / r, 8 % r, 9 & r, 10 | r, 11 ^ r, 12 >> r)
print('s' + r, [1] + r, 2**70 + r, 1.5 + r)

class Add:
    def __init__(self, v):
        self.v = v
    def __add__(self, o):
        return Add(self.v + o)
class IAdd(Add):
    def __iadd__(self, o):
        self.v -= o
        return self
a = Add(1)
keep = a
a += 5
print(a.v, keep.v, a is keep)
b = IAdd(1)
keep = b
b += 5
print(b.v, b is keep)
for src in ['Add(1) - 1', '1 + Add(1)', 'Add(1) < Add(2)']:
    show(src, {'Add': Add})
class NoRefl:
    def __add__(self, o):
        return NotImplemented
show('NoRefl() + 1', {'NoRefl': NoRefl})

class OnlyIter:
    def __iter__(self):
        return iter([1, 2, 3])
class OnlyGetitem:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(3 in OnlyIter(), 4 in OnlyIter(), 20 in OnlyGetitem(), 25 in OnlyGetitem(), list(OnlyGetitem()))

try:
    try:
        raise ValueError
    except (KeyError, 5):
        print('matched')
except TypeError as e:
    print('TypeError', e)
try:
    try:
        raise ValueError
    except (KeyError, ValueError, 5):
        print('matched before the bad item')
except TypeError as e:
    print('TypeError', e)

for src in ['a, b = [1, 2, 3]', 'a, b, c = (1, 2)', 'a, b = iter([1])', 'a, b = iter([1, 2, 3])',
            'a, *b, c = [1]', 'a, *b, c = iter([1])', 'a, *b, c, d = iter([1, 2])', 'a, b = 5']:
    try:
        exec(src, {})
        print(src, 'ok')
    except Exception as e:
        print(src, '->', type(e).__name__, e)
a, *b, c = range(5)
print(a, b, c)
*a, b = iter('xyz')
print(a, b)
a, *b = (1,)
print(a, b)
g = {}
try:
    exec('del undefined_global_name', g)
except NameError as e:
    print('NameError')
except KeyError as e:
    print('KeyError', e)
try:
    hash([])
except TypeError as e:
    print('TypeError', e)
print(hash(None) == hash(None), hash(True), hash(False), hash(-1) == hash(-1))
