# deque behaviour of this system: the overflow flag, a required maxlen, live iterators, sizes.
from collections import deque

d = deque((), 2, 1)
d.append(1)
d.append(2)
try:
    d.append(3)
except IndexError as e:
    print('IndexError', e)
try:
    d.appendleft(0)
except IndexError as e:
    print('IndexError', e)
print(list(d), d.popleft(), list(d))
try:
    deque([], 1).pop()
except IndexError as e:
    print('IndexError', e)

# An iterator made before appends also yields the appended items.
d = deque([1], 5)
it = iter(d)
d.append(2)
d.append(3)
print(list(it))

try:
    deque([1])
except TypeError:
    print('TypeError')
try:
    deque([1], 2, 0, 1)
except TypeError:
    print('TypeError')
# The ring's size is checked before allocating.
for n in [2 ** 30 - 1, 2 ** 29]:
    try:
        deque((), n)
    except MemoryError:
        print('MemoryError')
try:
    deque([1], 2)[0:1]
except TypeError as e:
    print('TypeError', e)

import collections
print(collections.OrderedDict([('b', 1), ('a', 2)]))
P = collections.namedtuple('P', ['x', 'y'])
p = P(1, 2)
print(p, p.x + p.y)
