# Lists and tuples indexed by small ints are read and stored by the VM itself: every edge must
# still behave as the types do (negative indexes, the ends, out of range, bools, subclasses
# with their own __getitem__/__setitem__, slices, other index types). The messages are this
# system's own, so only the exception types are printed.
L = [10, 20, 30]
T = (1, 2, 3)
for i in (-4, -3, -1, 0, 2, 3, 2**29, -2**29, True, False):
    for seq in (L, T, []):
        try:
            print(type(seq).__name__, i, seq[i])
        except IndexError:
            print(type(seq).__name__, i, "IndexError")
for i in (-4, -3, -1, 0, 2, 3, True):
    try:
        L[i] = i * 100
        print("stored", i, L)
    except IndexError:
        print("store", i, "IndexError")


class MyList(list):
    def __getitem__(self, i):
        return ("mine", i)

    def __setitem__(self, i, v):
        print("setitem", i, v)


m = MyList([1, 2, 3])
print(m[0], m[-1], len(m))
m[1] = 5
print(list(m))
print(L[0:2], T[1:], L[-1:], (1, 2)[1:])
try:
    print(L[1.0])
except TypeError:
    print("TypeError")
try:
    T[0] = 1
except TypeError:
    print("TypeError")
# A loop that walks a list by index, as numeric code does.
grid = [[r * c for c in range(5)] for r in range(5)]
total = 0
for r in range(5):
    for c in range(5):
        grid[r][c] += 1
        total += grid[r][c] * grid[-1 - r][-1 - c]
print(total, grid[4])
# Deleting goes through the same instruction with no value.
d = [1, 2, 3, 4]
del d[-1]
del d[0]
print(d)
try:
    del d[5]
except IndexError:
    print("IndexError")
