# memoryview: views share the viewed storage; slices of views are views.
ba = bytearray(b'abcdef')
m = memoryview(ba)
print(len(m), m[0], m[-1], bytes(m), list(m[1:3]), bytes(m[2:]), bytes(m[:0]))
m[0] = 65
m[1:3] = b'XY'
print(ba)
s = m[2:5]
s[0] = 0x7a
print(ba, len(s), bytes(s), bytes(s[1:]), s[1:][0])
m2 = memoryview(s)
m2[2] = 0x21
print(ba, bytes(m2))
v = memoryview(bytearray(4))[1:]
v[0] = 255
v[2] = 1
print(len(v), list(v))

ro = memoryview(b'abc')
print(ro[1], bytes(ro[1:]))
def store():
    ro[0] = 1
for bad in [store, lambda: memoryview(1), lambda: memoryview(bytearray(3))[3]]:
    try:
        bad()
    except (TypeError, IndexError) as e:
        print(type(e).__name__)
def store_len():
    m[0:2] = b'xyz'
try:
    store_len()
except ValueError:
    print('ValueError')

c = memoryview(bytearray(6)).cast('H')
print(len(c), list(c))
c[1] = 0x1234
print(list(c), bytes(c.cast('B')))
try:
    memoryview(bytearray(6)).cast('I')
except TypeError:
    print('TypeError')
print(memoryview(bytearray(b'\x01\x02\x03\x04')).cast('I')[0], memoryview(bytearray(b'ab')).hex())
print(memoryview(b'ab') == b'ab', memoryview(b'ab') == memoryview(bytearray(b'ab')), memoryview(b'ab') == b'ac')
print([x for x in memoryview(b'xyz')[1:]], bool(memoryview(b'')), bytes(memoryview(bytearray(b'abcd'))[1:3]))
import array
a = array.array('h', [1, -2, 3])
ma = memoryview(a)
print(len(ma), ma[1], list(ma[1:]))
ma[0] = 100
print(a)
