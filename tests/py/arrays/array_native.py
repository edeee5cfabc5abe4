# Element layouts of this 32-bit system, half floats, and safe behaviour of views over storage
# that grows or is viewed at an offset.
from array import array

# l and L are 4-byte integers.
for tc in 'lL':
    a = array(tc, [7])
    print(tc, len(bytes(a)))
    for v in [-2**31 - 1, 2**32]:
        try:
            a.append(v)
            print('stored', v)
        except OverflowError:
            print('OverflowError')

# e: IEEE 754 half precision, stored and read back.
def half_bits(x):
    a = array('e', [x])
    b = bytes(a)
    return '%04x' % (b[0] | b[1] << 8)

for x in [1.0, 2.0, -2.0, 0.5, 65504.0, 65536.0, 1e6, -1e6, 2.0 ** -15, 6e-8, 1e-9, 1.99951171875, 0.0, -0.0,
          float('inf'), float('-inf'), 0.1]:
    print(x, half_bits(x))
h = array('e', [1.5, -0.25, 65504.0])
print(h, h[0], h[1], h[2], list(memoryview(bytearray(b'\x01\x00\x00\x7c\x00\xfc')).cast('e')))
print(array('e', b'\x01\x7c')[0] != array('e', b'\x01\x7c')[0])  # a NaN
h[1] = 3
print(h)

# A view that starts part-way into an element of the new size cannot be cast.
m = memoryview(bytearray(b'abcdefg'))[1:]
try:
    m.cast('H')
except TypeError as e:
    print('TypeError', e)
m2 = memoryview(bytearray(b'abcdefgh'))[2:]
c = m2.cast('H')
print(len(c), hex(c[0]), hex(c[2]))
try:
    memoryview(bytearray(7)).cast('H')
except TypeError as e:
    print('TypeError', e)

# Growing a bytearray while a view exists: the view keeps the old storage alive.
ba = bytearray(b'abcd')
mv = memoryview(ba)
ba.extend(b'x' * 64)
import gc
gc.collect()
mv[0] = 0x41
print(bytes(mv), ba[:5], len(ba))
ar = array('i', [1, 2])
mv = memoryview(ar)
for i in range(50):
    ar.append(i)
gc.collect()
mv[1] = 99
print(list(mv), ar[:3], len(ar))

# Repetition and sizes that do not fit raise MemoryError.
for f in [lambda: bytearray(b'ab') * -1, lambda: bytearray(b'ab') * (2 ** 30), lambda: array('q', [1]) * (2 ** 29)]:
    try:
        f()
    except MemoryError:
        print('MemoryError')
# Comparisons of signed or floating arrays are not supported.
for f in [lambda: array('b', [1]) < array('b', [2]), lambda: array('f', [1.0]) == array('f', [1.0]),
          lambda: 1 in bytearray(b'\x01'), lambda: array('b', [1]) == array('B', [1])]:
    try:
        print(f())
    except NotImplementedError:
        print('NotImplementedError')
print(array('B', [1]) == array('B', [1]), b'bc' in bytearray(b'abcd'), array('b', [1, 2]) == array('b', [1, 2]))
