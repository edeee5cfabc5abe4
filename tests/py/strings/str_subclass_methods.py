# The shared methods and formatting work on instances of Python subclasses.
class S(str):
    pass
s = S('a,b c')
print(s.split(','), s.split(), s.upper(), s.find('b'), s.replace(',', ';'), s.strip('ac'), s.startswith('a,'))
print('{}|{:>6}'.format(s, 'x'), S('{}!').format(1), '%s' % s, '-'.join([s, 'z']))
class B(bytes):
    pass
print(B(b'xy').hex(), B(b'a b').split(), B(b'abc').find(b'c'))
class BA(bytearray):
    pass
ba = BA(b'abc')
ba.append(100)
ba.extend(b'e')
print(len(ba), ba[0], ba[-1], ba.upper(), ba.find(b'd'), bytes(ba))
