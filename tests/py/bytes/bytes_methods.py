# The shared methods on bytes and bytearray: results keep self's type.
for T in (bytes, bytearray):
    b = T(b'a,b,,c')
    print(T.__name__, b.split(b','), b.split(b',', 1), b.rsplit(b',', 1), T(b' x  y ').split(),
          T(b'a\nb\r\nc').splitlines(), T(b'a\nb\r\nc').splitlines(True))
    print(b.find(b','), b.rfind(b','), b.find(44), b.rfind(ord('c')), b.index(b'b'), b.count(b','),
          b.count(b''), b.find(b',', 2), b.find(b',', -2), b.find(b'', 3), b.startswith(b'a,'), b.endswith((b'x', b'c')))
    print(b.replace(b',', b';'), b.replace(b',', b'', 1), T(b'ab').replace(b'', b'-'), T(b'\xff\xfe').count(b''))
    print(T(b'  ab  ').strip(), T(b'xxaxx').strip(b'x'), T(b'  ab').lstrip(), T(b'ab  ').rstrip(), T(b'   ').strip())
    print(T(b'Hello').lower(), T(b'Hello').upper(), T(b'\xc9a').upper(), T(b'abc').isalpha(), T(b'12').isdigit(),
          T(b' ').isspace(), T(b'AB').isupper(), T(b'ab').islower(), T(b'').isalpha())
    print(T(b'a-b').partition(b'-'), T(b'a-b').rpartition(b'-'), T(b'ab').partition(b'-'), T(b'ab').rpartition(b'-'))
    print(T(b',').join([b'a', bytearray(b'b'), b'c']), T(b'').join([]), T(b'ab').center(6))
    print(T(b'\x01\xab').hex(), T(b'\x01\xab').hex(':'), T(b'').hex(), T(b'\x00\xff\x10').hex('-'))
    print(T.fromhex('01 ab'), T.fromhex(''), T.fromhex(' 0a0B  ff '), type(T.fromhex('00')).__name__)
    print(T(b'caf\xc3\xa9').decode(), T(b'abc').decode('ascii'), T(b'x').decode('utf-8', 'strict'))
    for bad in [lambda: b.find(256), lambda: b.find(-1), lambda: b.split(b''), lambda: T.fromhex('0 1'),
                lambda: T.fromhex('zz'), lambda: T.fromhex('012'), lambda: b.index(b'q'), lambda: b.partition(b'')]:
        try:
            bad()
        except ValueError:
            print('ValueError')
    for bad in [lambda: b.find('a'), lambda: b.split(','), lambda: b.join(['a']), lambda: b.replace('a', 'b')]:
        try:
            bad()
        except TypeError:
            print('TypeError')

# Results of a bytearray are new objects, never self.
ba = bytearray(b'abc')
for r in [ba.strip(), ba.replace(b'x', b'y'), ba.center(2), ba.lstrip(b'z'), ba.partition(b'-')[0]]:
    print(r == ba, r is ba)
b = b'abc'
print(b.strip() is b, b.replace(b'x', b'y') is b)
print(b'abc'.hex(), bytes(3).hex())
