# Parse-time constants: const() names, folded expressions, constant tuples, and operations
# that are left to run time because they raise or are not foldable.
from zarnic import const
import zarnic
X = const(3)
_Y = const(4)
Z = const(X * 2 + 1)
BIG = const(1 << 40)
S = const('text')
print(X, Z, BIG, S, 'X' in globals(), '_Y' in globals(), _Y)
def uses(N=0):
    return X + _Y, N
print(uses(), uses(5))
N2 = const(2)
def shadow(N2=0):
    return N2
print(shadow(), shadow(9))
print(2 ** 10, 1.5 * 2, -(-3), ~5, 7 // 2, -7 % 3, 1 << 10, 0xff & 0x0f, 3 ^ 5, 'ab' * 2 if False else 'ab' * 2)
for src in ['1 / 0', '1 << -1', '1 // 0', '1 % 0', '2 ** -1', '~1.5', '1j * 2', '-(2**30)', '(-2) ** 31']:
    try:
        print(src, '=', eval(src))
    except Exception as e:
        print(src, '->', type(e).__name__)
def loop_tuple():
    seen = []
    for i in range(3):
        seen.append((1, 2, 3))
    return seen[0] is seen[1] is seen[2]
def loop_empty():
    seen = []
    for i in range(2):
        seen.append([])
    return seen[0] is seen[1]
print(loop_tuple(), loop_empty(), ((), 1), (1,), (1, (2, (3, 'x'))))
x = (1)
print(type(x).__name__, 1 or undefined_name, 0 or 'second', not 0, not 'x', None or 0 or 'last')
import errno
def uses_errno():
    return errno.EIO, errno.ENOENT
print(uses_errno(), zarnic.const(5), const([1, 2]) if False else 'const call at run time')
if 0:
    print('never')
while 0:
    print('never')
else:
    print('while-0 else')
assert True, 'fine'
try:
    assert 1 == 2, 'message'
except AssertionError as e:
    print('AssertionError', e.args)
try:
    assert False
except AssertionError as e:
    print('AssertionError', e.args)
print(__debug__)
