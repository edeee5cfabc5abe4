# os on the internal drive: the current directory, path normalisation, listing, directory and
# file operations and their errors.
import os


def err(f, *args):
    try:
        f(*args)
        return 'ok'
    except OSError as e:
        return 'OSError %d' % e.errno


print(os.getcwd(), sorted(os.listdir()), sorted(os.listdir('/')))
print(os.sep, os.stat('/'))
os.mkdir('/lib/pkg')
os.chdir('/lib')
print(os.getcwd(), os.listdir(), os.listdir('.'))
with open('rel.txt', 'w') as f:
    f.write('relative')
print(sorted(os.listdir('/lib')), open('/lib/rel.txt').read())
os.chdir('pkg')
print(os.getcwd())
os.chdir('/lib/pkg/..')
print(os.getcwd())
os.chdir('/lib/./../lib/pkg/../..')
print(os.getcwd())
os.chdir('/..')
print(os.getcwd())
os.chdir('/lib/pkg')
os.chdir('..')
# A change to a directory that is missing (or is a file) fails and leaves the current directory.
for p in ('/missing', 'missing', '/code.py', '/lib/pkg/no/such'):
    try:
        os.chdir(p)
    except OSError as e:
        print(p, 'OSError', e.errno, os.getcwd(), sorted(os.listdir()))
print(os.getcwd(), sorted(os.listdir()))
os.chdir('/')
print(err(os.mkdir, '/'), err(os.mkdir, '/lib'), err(os.mkdir, '/lib/pkg/'))
print(err(os.rmdir, '/code.py'), err(os.remove, '/lib'), err(os.remove, '/missing'))
print(err(os.rmdir, '/lib'), err(os.listdir, '/missing'), err(os.stat, '/missing'))
st = os.stat('/code.py')
print(st[0], st[6], st[7] == st[8] == st[9], st[7])
print(os.stat('/lib')[0], os.stat('/lib/')[0])
with open('/a.txt', 'w') as f:
    f.write('A')
with open('/b.txt', 'w') as f:
    f.write('B')
os.rename('/a.txt', '/b.txt')
print(open('/b.txt').read(), 'a.txt' in os.listdir('/'))
print(err(os.rename, '/b.txt', '/lib'))
os.rename('/b.txt', 'lib/c.txt')
print(sorted(os.listdir('/lib')))
os.unlink('/lib/c.txt')
os.rmdir('/lib/pkg/')
print(sorted(os.listdir('/lib')))
os.utime('/lib/rel.txt', (946684800, 946684800))
print(os.stat('/lib/rel.txt')[7])
try:
    os.utime('/lib/rel.txt', 5)
except TypeError:
    print('TypeError')
# Times a FAT stamp can hold are stored (even seconds); others raise OverflowError and leave the
# stamp as it was.
for t in (315532800, 315532799, 0, -1, 4102444800, 4294967294, 4294967296, 2 ** 70, -2 ** 70):
    try:
        os.utime('/lib/rel.txt', (t, t))
        print(t, 'stored', os.stat('/lib/rel.txt')[7])
    except OverflowError:
        print(t, 'OverflowError', os.stat('/lib/rel.txt')[7])
v = os.statvfs('/')
print(v[0] == v[1], v[2] > v[3] > 0, v[9])
print(os.getenv('MISSING'), os.getenv('MISSING', 5))
with open('/settings.toml', 'w') as f:
    f.write('NAME = "caf\\u00e9 \\"x\\""\nNUM = 12\n[table]\nLATER = "no"\n')
print(os.getenv('NAME'), os.getenv('NUM'), os.getenv('LATER'))
u = os.uname()
print(u.sysname, u.machine, u[2])
