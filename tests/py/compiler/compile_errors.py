# The compiler's own errors: SyntaxError/IndentationError texts for scope, statement, expression,
# argument and lexical faults; only the first error is reported.
cases = [
    'def f():\n    x = 1\n    global x\n',
    'def f():\n    nonlocal y\n',
    'nonlocal y\n',
    'def f(a, a):\n    pass\n',
    'def f(**k, a):\n    pass\n',
    'def f(a=1, b):\n    pass\n',
    'return 1\n',
    'yield 1\n',
    'break\n',
    'continue\n',
    'for i in x:\n    pass\nelse:\n    break\n',
    'try:\n    pass\nexcept:\n    pass\nexcept ValueError:\n    pass\n',
    'f(a=1, *b)\n',
    'f(**k, x)\n',
    'f(x for x in y, 1)\n',
    '{1: 2, 3}\n',
    '{1, 2: 3}\n',
    'def f():\n    super()\n',
    '1 = x\n',
    'f() = 1\n',
    'del f()\n',
    'a, *b, *c = d\n',
    '*a = b\n',
    'x += 1, 2 = 3\n',
    '(a, b) += 1\n',
    'lambda: (yield)\n',
    'await x\n',
    'async def f():\n    pass\nasync for x in y:\n    pass\n',
    'class C:\n    return 1\n',
    'x = 1\n  y = 2\n',
    ' x = 1\n',
    'if x:\npass\n',
    'if x:\n        a\n    b\n',
    "x = 'abc\n",
    'x = """abc\n',
    "f'{}'\n",
    "f'{x'\n",
    "'\\x4g'\n",
    "b'\\400'\n",
    'x = $\n',
    'x = 1if 1 else 2\n',
    '0b12\n',
    '1__0 + 09\n',
    'def f(*):\n    pass\n',
    'def f(*, **k):\n    pass\n',
    'import a.b as\n',
    'from x import (a, b\n',
    'x = (1,\n',
    'a if b\n',
    '@zarnic.native\ndef f():\n    pass\n',
    'X = const(f())\n',
    'from zarnic import const\nX = const([1])\n',
    'x = [i for i in range(3)] = 2\n',
    'def f():\n    x = 1\n    def g():\n        nonlocal x\n        global x\n',
    'def f(x):\n    global x\n',
    'x: int = 5\nprint(x)\n',
    'print(1) print(2)\n',
    'else:\n    pass\n',
    'try:\n    pass\n',
    'with:\n    pass\n',
    'assert\n',
    'raise from x\n',
    '[a, b] = [1, 2, 3]\n',
    "x = [*'ab', 1]\n",
    "x = {**{'a': 1}}\n",
    "x = {*'ab'}\n",
    'a.b, c[0] = 1, 2\n',
]
def show(*args):
    # A generator is shown by its kind: its address depends on the heap.
    print(*['generator' if type(a).__name__ == 'generator' else a for a in args])


for src in cases:
    try:
        exec(compile(src, 'case', 'exec'), {'zarnic': None, 'f': show, 'x': 1, 'y': [], 'k': {}, 'b': [], 'd': [1, 2]})
        print(repr(src), '-> compiled and ran')
    except SyntaxError as e:
        print(repr(src), '->', type(e).__name__, e.args)
    except Exception as e:
        print(repr(src), '-> run time', type(e).__name__, e.args)
