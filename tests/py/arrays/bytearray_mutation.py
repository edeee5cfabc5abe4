# bytearray: construction, item and slice assignment, growth, operators.
print(bytearray(), bytearray(3), bytearray(b'ab'), bytearray([1, 2, 255]), bytearray('h\u00e9', 'utf-8'),
      bytearray(range(3)), bytearray(bytearray(b'x')), bytearray(memoryview(b'mv')))
# An element value outside 0..255 raises OverflowError here (ValueError in CPython).
for bad in [lambda: bytearray('x'), lambda: bytearray(2, 3), lambda: bytearray([256]), lambda: bytearray([-1])]:
    try:
        bad()
    except TypeError:
        print('TypeError')
    except (ValueError, OverflowError):
        print('out of range')

b = bytearray()
for i in range(20):
    b.append(i)
print(b, len(b))
b.extend(b'xyz')
b.extend([1, 2])
b.extend(bytearray(b'!'))
b.extend(b)
print(b, len(b))

b = bytearray(b'abcdef')
b[0] = 65
b[-1] = 70
print(b, b[1], b[-2], b[1:3], b[:], b[4:1], b[-2:], b[::1])
def store(i, v):
    b[i] = v

for bad in [lambda: store(0, 256), lambda: store(0, -1), lambda: b[6], lambda: store(-7, 0)]:
    try:
        bad()
    except IndexError:
        print('IndexError')
    except (ValueError, OverflowError):
        print('out of range')

def sl(src, start, stop, val):
    b = bytearray(src)
    b[start:stop] = val
    return b

print(sl(b'abcdef', 1, 3, b'XYZW'), sl(b'abcdef', 1, 5, b''), sl(b'abcdef', 0, 0, b'12'), sl(b'abcdef', 6, 6, b'!!'),
      sl(b'abcdef', 2, 4, bytearray(b'..')), sl(b'abcdef', 0, 6, b'z'), sl(b'abcdef', -2, None, b'END'),
      sl(b'abcdef', 4, 2, b'in'), sl(b'ab', 0, 1, b'x' * 40))
b = bytearray(b'abc')
b[1:2] = b
print(b)
b = bytearray(b'abcdef')
b[0:2] = memoryview(b)[3:5]
print(b)

print(bytearray(b'ab') == b'ab', b'ab' == bytearray(b'ab'), bytearray(b'ab') != b'ac', bytearray(b'a') < bytearray(b'b'),
      bytearray(b'ab') < b'ac', bytearray(b'b') >= b'a', bytearray(b'a') == 'a')
print(b'bc' in bytearray(b'abcd'), b'x' in bytearray(b'abcd'), bytearray(b'') in bytearray(b'a'))
print(bytearray(b'ab') + b'cd', bytearray(b'ab') + bytearray(b'!'), bytearray(b'ab') * 3, bytearray(b'ab') * 0)
b = bytearray(b'xy')
c = b
b += b'z'
b *= 2
print(b, c is b, len(bytearray(10)), bool(bytearray()), bool(bytearray(1)))
print(list(bytearray(b'\x00\x80\xff')), [x for x in bytearray(b'abc')])
print(bytes(bytearray(b'q')), str(bytearray(b"its")), repr(bytearray(b'\n\x00"')))
