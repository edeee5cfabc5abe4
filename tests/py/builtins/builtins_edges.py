# Built-in function edges: chr/ord ranges, min/max keys and defaults, round of ints and floats,
# getattr/hasattr/dir, sorted/sum/print arguments, __build_class__ and the mended cases.
def show(src):
    try:
        r = eval(src)
        print(src, '=', repr(r))
    except Exception as e:
        print(src, '->', type(e).__name__, e)

for src in ['chr(-1)', 'chr(0x110000)', 'chr(0x10ffff) == "\\U0010ffff"', 'chr(0x41)', 'chr(233)', 'chr(0x20ac)',
            "ord(b'ab')", "ord('ab')", "ord('')", "ord('é')", "ord('\\u20ac')", "ord(b'\\xff')", "ord(bytearray(b'z'))",
            'ord(5)', 'max([])', 'max([], default=7)', 'max(1, 2, default=7)', 'min([], default=None)',
            "max([(1, 'a'), (1, 'b')], key=lambda t: t[0])", "min([(1, 'a'), (1, 'b')], key=lambda t: t[0])",
            'max(3, 1, 2, key=lambda v: -v)', 'max("abc")', 'min(iter([5, 3, 9]))', 'max(1)', 'max()',
            'round(25, -1)', 'round(35, -1)', 'round(-25, -1)', 'round(-35, -1)', 'round(2.5)', 'round(3.5)',
            'round(-2.5)', 'round(0.5)', 'round(1.5)', 'round(7, 3)', 'round(2**70 + 5, -1)', 'round(2**70 + 15, -1)',
            'round(-(2**70) - 25, -1)', 'round(149, -2)', 'round(150, -2)', 'round(250, -2)', 'round(5, -1)',
            'round(15, -1)', 'round(1.5, 40)', 'round(-1.5, 40)', 'round(1.5, -40)', 'round(1.5, 300)',
            'type(round(2.5, 0)).__name__', 'round(0.25, 1)', 'round(0.75, 1)', 'round(2.0**40 + 1, 1) > 0',
            "round('x')", 'sorted([3, 1], None)', 'sorted("bca", reverse=True)', 'sorted([3, 1, 2], key=lambda v: -v)',
            'sum([])', 'sum([1.5, 2.5])', 'sum([[1], [2]], [])', 'sum(range(5), 10)', "sum(['a'], '')",
            'divmod(-7, 2)', 'divmod(7.5, 2)', 'abs(-2**40)', 'abs(True)', 'bin(0)', 'bin(-1)', 'oct(8)', 'hex(0)',
            'hex(-1)', 'hex(2**40)', 'bin(2**40)', 'oct(-(2**40))', 'hex(1.5)', 'callable(print)', 'callable(None)',
            "getattr(1, 'real') if hasattr(1, 'real') else 'no real'", "getattr([], 'nope', 'dflt')",
            "getattr([], 5)", "hasattr([], 'append')", "getattr([1, 2], 'count')(2)", "repr('a\\nb')",
            "repr(b'\\x00')", 'all(x > 0 for x in [1, 2])', 'any(iter([]))', 'next(iter([]))', 'iter(5)',
            'len(range(10**10))', "list(zip('ab', range(5)))", 'list(enumerate("ab", 5))',
            'list(map(pow, [2, 3], [3, 2]))', 'list(filter(None, [0, 1, "", "x"]))', 'list(reversed(range(3)))',
            'list(range(1, 2**31 - 1, 2**31 - 1))', 'list(range(0, -2**31 + 1, -2**30))', 'len(range(-2**31, 2**31))',
            'range(0, 2**31, 2**30)[1]', 'range(5, 2**32, 2**31)[-1]', 'list(range(2**31 - 3, 2**31 + 2))',
            'list(range(-2**31 - 2, -2**31 + 1))']:
    show(src)
for src in ['x = [0] * 2**30', 'x = [0, 1] * 2**29', 'x = (1,) * 2**30', "x = b'ab' * 2**31", 'x = [None] * (2**32 + 1)',
            "x = 'ab' * 2**31", 'x = [].insert("a", 1)', 'x = [].insert(1.5, 1)', 'x = [].insert(None, 1)',
            'l = [1, 2]; l.insert(True, 9); print(l)', 'l = [1]; l.insert(2**40, 9); print(l)',
            'l = [1]; l.insert(-2**40, 9); print(l)']:
    try:
        exec(src, {})
        print(src, 'ok')
    except Exception as e:
        print(src, '->', type(e).__name__)
class WithDir:
    def __dir__(self):
        return ['custom']
print(dir(WithDir()))
class Obj:
    def __init__(self):
        self.inst = 1
    def meth(self):
        pass
d = dir(Obj())
print('inst' in d, 'meth' in d)
print(sorted(x for x in dir([]) if not x.startswith('_')))
print('keys' in dir({}), 'real' in dir(5), 'append' in dir(list))
print(1, 2, sep='', end='')
print()
try:
    print('a', 'b', sep=None, end=None)
except TypeError:
    print('sep None refused')
print(b'x', 'y', sep=b'-' if False else '-')
import sys
print('to stdout', file=sys.stdout)
class NotStream:
    pass
try:
    print('x', file=NotStream())
except OSError as e:
    print('OSError', e)
def body():
    pass
try:
    __build_class__(body)
except TypeError:
    print('build_class needs a name')
x = 5
print(eval('x + 1'), eval('x', {'x': 7}), eval('y', {}, {'y': 8}))
g1 = {'X': 'one'}
g2 = {'X': 'two'}
code = compile('def f():\n    return X\n', 'm', 'exec')
exec(code, g1)
exec(code, g2)
print(g1['f'](), g2['f'](), g1['f'].__globals__ is g1, g2['f'].__globals__ is g2)
exec('def h():\n    return X\n', g1)
exec('def h():\n    return X\n', g2)
g1['X'] = 'changed'
print(g1['h'](), g2['h'](), g1['f']())
order = []
def arg(v):
    order.append(v)
    return v
for i in range(arg(1), arg(3)):
    order.append(i)
for i in range(arg(10), arg(4), arg(-3)):
    order.append(i)
print(order)
