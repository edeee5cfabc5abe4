# list: construction, growth, slicing, slice assignment, methods and sort
l = list(range(5))
print(l, len(l))
for i in range(10):
    l.append(i * i)
print(l)
print(l[2:5], l[-3:], l[:-7], l[::3], l[::-2], l[8:2:-1])
m = [1, 2, 3]
m[1:2] = [7, 8, 9]
print(m)
del m[0:2]
print(m)
m[0:0] = (10, 11)
print(m)
m[len(m):] = m
print(m)
del m[-1]
print(m, m.pop(), m.pop(0), m)
m.insert(-100, 'front')
m.insert(100, 'back')
m.insert(2, 'two')
print(m)
print(m.index('two'), m.count(9), [1, 2, 3].index(3, -1))
m.remove('two')
m.reverse()
print(m)
x = [3, 1, 2]
x.sort()
print(x)
x.sort(reverse=True)
print(x)
words = ['pear', 'fig', 'banana', 'kiwis']
words.sort(key=len)
print(words)
print(sorted([5, -3, 2, -8], key=abs), sorted('hello'))
print([1, 2] < [1, 2, 3], [1, 2] <= [1, 2], [2] > [1, 5], [1, 2] == [1, 2], [1, 2] == (1, 2))
print([1] * -3, [0] * 3, [1, 2] + [3], [] * 5)
y = [1]
y += (4, 5)
print(y)
z = y
z += [6]
print(y, z is y)
print(bool([]), bool([0]), [].copy(), [1, [2]].copy())
c = [1, 2, 3]
c.clear()
print(c)
for exc_case in ["[].pop()", "[1].pop(5)", "[1, 2].index(7)", "[1, 2] < (1, 2)", "[] + ()", "[1].remove(3)", "[3, 'a'].sort()"]:
    try:
        eval(exc_case)
    except Exception as e:
        print(exc_case, '->', type(e).__name__)
big = list(range(100))
while len(big) > 3:
    big.pop()
print(big)
nested = [[i, j] for i in range(3) for j in range(i)]
print(nested)
# Sorts whose keys are tuples: equal prefixes, unequal lengths, nested tuples, ints against
# floats and big ints, reverse, a tuple subclass and objects with their own ordering inside,
# and a tuple met by a key of another kind.
from collections import namedtuple
class Rev:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        return self.v > other.v
    def __eq__(self, other):
        return self.v == other.v
    def __repr__(self):
        return "Rev(%d)" % self.v
rows = [(3, "b"), (1, "z"), (3, "a"), (1,), (), (1, "z", 0), (2.5, "q"), (2**40, "big"), (-2**40, "neg"),
        (3, "a", (1, 2)), (3, "a", (1,)), (True, "t"), (1.0, "f")]
print(sorted(rows), sorted(rows, reverse=True))
print(sorted(rows, key=lambda r: (len(r), r)), sorted(range(12), key=lambda i: (-(i % 3), i)))
P = namedtuple("P", "a b")
print(sorted([P(2, "x"), P(1, "y"), P(2, "a")]), sorted([(1, Rev(1)), (1, Rev(3)), (0, Rev(2))]))
for bad in ([(1, "a"), (1, 2)], [(1,), 1], [1, (1,)], [(None,), (1,)]):
    try:
        print(sorted(bad))
    except TypeError:
        print("TypeError")
