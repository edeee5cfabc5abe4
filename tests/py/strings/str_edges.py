# Behaviour of this system where it differs from CPython by design.
print(repr('ab'.center(5)), repr('abc'.center(6)), repr('\u00e9'.center(4)))
t = 'abcabc'
print(t.find('', 10), t.rfind('', 10), t.count('', 4, 1), t.startswith('', 4, 1), t.endswith('', 10))
try:
    'abc'.rsplit(None, 1)
except NotImplementedError as e:
    print('NotImplementedError', e)
for bad in [lambda: 'abc'.find(b'a'), lambda: 'a,b'.split(b','), lambda: ','.join(['a', 1])]:
    try:
        bad()
    except TypeError as e:
        print('TypeError', e)
for bad in [lambda: 'abc'.index('q'), lambda: 'abc'.split(''), lambda: 'abc'.partition('')]:
    try:
        bad()
    except ValueError as e:
        print('ValueError', e)
# Case mapping and class tests look at ASCII letters only.
t = '\u00e9A'
print(t.lower(), t.upper(), t.isalpha(), t.isupper(), t.islower())
