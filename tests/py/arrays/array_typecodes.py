# array.array: every element letter (l and L, 4 bytes here, are in array_native.py), construction, limits, growth, operators.
from array import array
for tc, vals in [('b', [-128, 0, 127]), ('B', [0, 255]), ('h', [-32768, 32767]), ('H', [0, 65535]),
                 ('i', [-2**31, 2**31 - 1]), ('I', [0, 2**32 - 1]),
                 ('q', [-2**63, 2**63 - 1]), ('Q', [0, 2**64 - 1]), ('f', [1.5, -0.25]), ('d', [0.5, 2.0])]:
    a = array(tc, vals)
    print(tc, a, len(a), list(a), a[0], a[-1], bytes(a) == bytes(memoryview(a)), len(bytes(a)))
    a.append(vals[0])
    a[0] = vals[-1]
    print(a, a[1:], a[:1])
    for bad in [vals[0] - 1 if tc not in 'fd' else None, vals[-1] + 1 if tc not in 'fd' else None]:
        if bad is None:
            continue
        try:
            a.append(bad)
            print('stored', bad)
        except OverflowError:
            print('OverflowError')
print(array('h', b'\x01\x00\x02\x00'), array('h', bytearray(b'\xff\xff')), array('b', array('b', [1, 2])))
for bad in [lambda: array('h', b'\x01'), lambda: array('x'), lambda: array('z', [1]), lambda: array('B', [256]),
            lambda: array('I', [-1])]:
    try:
        bad()
    except (ValueError, OverflowError) as e:
        print(type(e).__name__)
a = array('i')
for i in range(17):
    a.append(i * 1000)
a.extend([1, 2])
a.extend(array('i', [7]))
a.extend(a)
print(len(a), a[16], a[-1], sum(a))
a = array('H', [1, 2, 3, 4, 5])
a[1:3] = array('H', [9, 9, 9])
print(a)
a[0:4] = array('H')
print(a)
try:
    a[0:1] = array('b', [1])
except (TypeError, ValueError):
    print('incompatible')
print(array('b', [1]) + array('b', [2, 3]), array('h', [1, 2]) * 2, array('f', [0.5]) * 0)
a = array('b', [1, 2])
a += array('b', [3])
a *= 2
print(a, array('B', [1]) < array('B', [2]), array('B', [1, 2]) == array('B', [1, 2]), array('i', [5]) == array('i', [6]))
print([x * 2 for x in array('h', [1, -2, 3])], bool(array('b')), bool(array('b', [0])))
