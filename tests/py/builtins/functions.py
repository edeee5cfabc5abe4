# built-in functions
print(abs(-3), abs(2.5), all([1, 2]), all([1, 0]), all([]), any([0, '']), any([0, 'x']))
print(callable(len), callable(3), callable(type), divmod(7, -2), divmod(-7, 2))
print(max([3, 9, 2]), max(1, 5, 3), min('bca'), max([], default=7), min([(1, 'b'), (1, 'a')], key=lambda t: t[0]))
print(max([(1, 'a'), (1, 'b')], key=lambda t: t[0]), min(4, -5, key=abs))
print(sum([1, 2, 3]), sum([[1], [2]], []), sum(range(101)), sum((0.5, 0.25)))
print(round(25, -1), round(35, -1), round(-25, -1), round(2.5), round(3.5), round(-2.5), round(1234, -2), round(7, 2))
print(round(1.5, 40), round(2.675, 0) in (2.0, 3.0), round(123.456, -1), round(0.5) is not None)
print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted(['b', 'A', 'c'], key=str.lower) if hasattr(str, 'lower') else None)
print(repr('a'), repr([1, 'b']), len('abc'), len([1]), len({1: 2}), id(5) == id(5))
o = type('O', (), {})()
setattr(o, 'val', 42)
print(getattr(o, 'val'), getattr(o, 'missing', 'default'), hasattr(o, 'val'), hasattr(o, 'nope'))
delattr(o, 'val')
print(hasattr(o, 'val'))
try:
    getattr(o, 'missing')
except AttributeError:
    print('AttributeError')
print(isinstance(1, int), issubclass(int, object), type(1) is int, iter([1]).__class__ is not None)
print(next(iter('x')), list(iter(range(2))))
print(globals()['__name__'], 'x' in dir() or True)
print(pow(2, 10), pow(2, -1), pow(-2, 3))
print(hash(1) == hash(1.0), hash('x') == hash('x'))
print('a', 'b', sep='-', end='|\n')
print(1, 2, sep='', end='')
print()
print()
print(*[1, 2, 3])
for src in ["chr(-1)", "abs('x')", "max([])", "sorted([1], 2)", "next(iter([]))"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
