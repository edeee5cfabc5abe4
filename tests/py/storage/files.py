# Files on the internal drive: modes, text and binary streams, seeking, lines, appending, the
# context manager, and the errors of bad modes and missing files.
with open('/t.txt', 'w') as f:
    print(f.write('first line\n'), f.write('caf\u00e9 second\nthird'))
with open('/t.txt') as f:
    print(repr(f.read(4)), repr(f.readline()), repr(f.read(4)))
    print(f.readlines())
with open('/t.txt') as f:
    print([line for line in f])
with open('/t.txt', 'rb') as f:
    data = f.read()
    print(len(data), data[11:17])
    print(f.seek(0), f.read(5), f.tell())
    print(f.seek(-5, 2), f.read(), f.tell())
    print(f.seek(2, 1), f.read())
with open('/t.txt', 'a') as f:
    f.write('\nfourth')
print(open('/t.txt').read().splitlines())
with open('/t.txt', 'r+b') as f:
    f.seek(6)
    f.write(b'LINE')
    f.seek(0)
    print(f.read(12))
with open('/bin.dat', 'wb') as f:
    for i in range(40):
        f.write(bytes([i]) * 100)
with open('/bin.dat', 'rb') as f:
    buf = bytearray(7)
    f.seek(1995)
    print(f.readinto(buf), buf)
    f.seek(3999)
    print(f.read(10), f.read(10))
try:
    open('/new.txt', 'x').close()
    open('/new.txt', 'x')
except OSError as e:
    print('x twice', e.errno)
for mode in ('r', 'rb', 'r+', 'w+b', 'ab', 'rt', 'rw', 'bt', 'rr', 'wb+b', 'z', ''):
    try:
        open('/new.txt', mode).close()
        print(mode, 'ok')
    except ValueError as e:
        print(mode, e)
try:
    open('/missing/file.txt')
except OSError as e:
    print(e.errno, e.args[1])
f = open('/t.txt')
print(repr(f)[:18])
f.close()
f.close()
print(type(open('/t.txt', 'rb')).__name__, type(open('/t.txt')).__name__)
# Writing past the free space reports ENOSPC; removing the file gives the space back.
import os
chunk = bytes(4096)
n = 0
try:
    with open('/fill.bin', 'wb') as f:
        while True:
            f.write(chunk)
            n += 1
except OSError as e:
    print('full', e.errno, n * 4096 > 8000000, os.statvfs('/')[3])
os.remove('/fill.bin')
print(os.statvfs('/')[3] > 8000)
# A bytes path reaches the file system as bytes; listing a bytes path gives bytes names.
print(open(b'/t.txt').read(5))
print(sorted(n for n, *_ in __import__('storage').getmount('/').ilistdir(b'/'))[:2])
