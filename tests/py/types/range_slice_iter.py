# range, slice, and the iterator types
print(list(range(5)), list(range(2, 10, 3)), list(range(10, 0, -3)), list(range(5, 0)))
print(len(range(0, 10, 3)), len(range(10, 0, -3)), len(range(5, 0)), range(0, 10, 3)[-1], range(10)[::-2])
print(repr(range(3)), range(0, 6, 2), range(1, 9, 2)[1:3], 4 in range(10), 11 in range(10), bool(range(0)))
r = range(3, 20, 4)
print(r.start, r.stop, r.step, r[2], list(r))
# bounds near the machine-word limits neither wrap nor loop
print(list(range(1, 2**31 - 1, 2**31 - 1)), list(range(-2**31, 2**31 - 1, 2**30)))
print(slice(1, None).indices(5), slice(None, None, -1).indices(5), slice(-100, 100).indices(5))
s = slice(1, 5, 2)
print(s.start, s.stop, s.step, slice(3))
for src in ["range(0, 1, 0)", "slice(0, 1, 0).indices(5)", "hash(slice(1))", "range(3)[5]"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
print(list(enumerate('ab', 5)), list(enumerate(start=1, iterable='x')))
print(list(zip('ab', 'xyz')), list(zip()), list(zip([1, 2], [3, 4], [5, 6])))
print(list(map(pow, [2, 3], [3, 2])), list(map(str, range(3))))
print(list(filter(None, [0, 1, '', 'a'])), list(filter(lambda x: x % 2, range(7))))
print(list(reversed([1, 2, 3])), list(reversed('abc')), list(reversed(range(4))))
class R:
    def __reversed__(self):
        return 'custom'
print(reversed(R()))
class G:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(G()))
it = iter([1, 2])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('exhausted')
grow = [1]
for x in grow:
    if x < 5:
        grow.append(x + 1)
print(grow)
