# replace, strip family, center, case mapping and class tests.
for t in ['abcabc', '', 'aaa', '\u00e9x\u00e9', 'hello world']:
    for old, new in [('', '-'), ('a', 'XY'), ('bc', ''), ('\u00e9', 'e'), ('zz', 'q'), ('o', '\u4e2d')]:
        print(repr(t), repr(old), repr(new), repr(t.replace(old, new)), repr(t.replace(old, new, 1)),
              repr(t.replace(old, new, 2)), repr(t.replace(old, new, 0)), repr(t.replace(old, new, -1)))
print('abc'.replace('', '-'), 'abc'.replace('', '-', 2), 'a'.replace('abc', 'x'))
s = 'unchanged text'
print(s.replace('zz', 'y') is s, s.replace('t', 't', 0) is s)

for t in ['  ab  ', '\t\n x \r\x0b\x0c', '', '   ', 'xxaxx', 'abc', '\u00e9 \u00e9']:
    print(repr(t.strip()), repr(t.lstrip()), repr(t.rstrip()), repr(t.strip('x')), repr(t.lstrip('xa')),
          repr(t.rstrip(' x')), repr(t.strip(None)))
s = 'nothing'
print(s.strip() is s, s.strip('z') is s)

for t in ['ab', 'abc', '', '\u00e9\u4e2d', 'abcdef']:
    for w in [0, 1, 2, 5, 6, 9]:
        if (w - len(t)) % 2 == 0 or w <= len(t):
            # Odd padding puts the extra space on the right here: see str_edges.py.
            print(repr(t.center(w)))
s = 'ab'
print(s.center(1) is s)

for t in ['Hello World', 'ABC', 'abc', '123', '', ' \t\n', 'a1', 'A1', 'ab cd', 'AB CD', '12 ']:
    print(repr(t), t.lower(), t.upper(), t.isspace(), t.isalpha(), t.isdigit(), t.isupper(), t.islower())

print('abc'.encode(), 'h\u00e9'.encode(), 'h\u00e9'.encode('utf-8'), 'abc'.encode('ascii'))
for bad in [lambda: 'h\u00e9'.encode('ascii'), lambda: 'x'.encode('latin-9')]:
    try:
        bad()
    except UnicodeError:
        print('UnicodeError')
    except LookupError:
        print('LookupError')
print('{} and {}'.format('x', 'y'))
