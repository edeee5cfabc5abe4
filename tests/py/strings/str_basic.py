# str and bytes: makers, interning, operators, indexing by code point, printing and repr
s = 'aé€'
print(len(s), s[0], s[1], s[-1], s[1:], s[-10:], s[:2], repr(s), s.encode())
print(len('ab' * 3), 'ab' * 0, 'x' + 'y', '' + 'z', 'a' < 'b', 'abc' < 'abd', 'ab' < 'abc', 'b' > 'abc', 'a' == 'a', 'a' != 'b')
print('bc' in 'abcd', '' in 'x', 'e' in 'abc', [c for c in 'aé€x'])
b = b'\x00\x7f\xff'
print(b, len(b), b[0], b[2], b[1:], list(b), bytes(3), bytes([1, 2, 3]))
print(b'ab' + b'cd', b'ab' * 2, b'a' < b'b', b'ab' == b'ab', b'b' in b'abc', 98 in b'abc')
print(repr("it's"), repr('say "hi"'), repr('both \' and "'), repr('\n\t\r\\'), repr('\x7f\xa0\xad'), repr('\u2028'), repr('é'))
print(str(b'abc', 'utf-8'), b'caf\xc3\xa9'.decode(), 'café'.encode('utf-8'), str(12), str(None), str([1, 'a']))
print(repr(b"it's"), repr(b'\n'), bytes('abc', 'utf-8'))
for src in ["s[3]", "s[-4]", "s['a']", "bytes(-1)", "bytes([256])", "bytes('x')", "b'x' in 'x'", "'a' < b'b'", "'a' + 1", "str(b'\\xff', 'utf-8')"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', 'UnicodeError' if isinstance(e, UnicodeError) else type(e).__name__)
print(ord('A'), ord('é'), chr(65), chr(233), chr(0x20ac), ord(b'a'))
for src in ["chr(-1)", "chr(0x110000)", "ord('ab')", "ord(b'ab')"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__)
print(hash('abc') == hash('abc'), 'abc' is 'abc', {'x': 1}['x'])
