# In-memory streams: borrowed buffers, gaps, seek rules, partial reads, line iteration,
# write with offset and count, closed objects.
import io
def err(f):
    try:
        r = f()
        print('ok', repr(r))
    except Exception as e:
        print(type(e).__name__, e.args)

s = io.StringIO('éàü')
print(s.read(2), s.tell(), s.read(), s.read(), s.tell())
src = 'abc'
s = io.StringIO(src)
print(s.write('X'), src, s.getvalue(), s.read(), s.tell())
b = io.BytesIO()
print(b.seek(10), b.write(b'a'), b.getvalue(), b.tell())
err(lambda: b.seek(-1))
b = io.BytesIO(b'abcdef')
b.seek(3)
print(b.seek(-100, 1), b.seek(-2, 2), b.read(), b.seek(0, 2), b.seek(5, 2), b.read(), b.tell())
b = io.BytesIO(b'line1\nline2\n\nlast')
print(b.readline(0), b.readline(3), b.readline(), b.readline(), b.readline(), b.readline(), b.readline())
b.seek(0)
print(list(b))
b.seek(0)
print([line for line in b], b.readline())
b = io.BytesIO()
print(b.write(b'abcdef', 2, 3), b.write(b'xyz', 1), b.write(b'12', 10, 5), b.write(bytearray(b'BA')), b.getvalue())
b = io.BytesIO(bytearray(b'copy'))
print(b.read(2), b.getvalue())
buf = bytearray(3)
b = io.BytesIO(b'12345')
print(b.readinto(buf), buf, b.readinto(buf, 1), buf, b.readinto(buf), buf, b.readinto(buf))
s = io.StringIO()
print(s.write('héllo'), s.write(' wörld\nnext'), s.getvalue(), s.tell())
s.seek(0)
print(s.readline(), s.read(3), s.read(100), repr(s.read(5)))
s = io.StringIO('a\nb\nc')
print(s.readlines() if hasattr(s, 'readlines') else [l for l in s])
with io.BytesIO(b'ctx') as cm:
    print(cm.read())
err(cm.read)
err(lambda: cm.write(b'x'))
err(cm.getvalue)
c = io.StringIO('x')
print(c.close(), c.flush() if False else None)
err(lambda: c.seek(0))
b = io.BytesIO(16)
print(b.getvalue(), b.write(b'q' * 40), len(b.getvalue()), b.tell())
b = io.BytesIO(b'seek')
print(b.seek(2), b.seek(1, 1), b.read(), b.seek(0), b.read(-1), b.read(0))
s = io.StringIO('text')
print(type(s.read()).__name__, type(io.BytesIO(b'x').read()).__name__)
err(lambda: io.StringIO(b'bytes').read())
err(lambda: io.BytesIO().write('str'))
print(repr(io.StringIO()).startswith('<io.StringIO 0x'), repr(io.BytesIO()).startswith('<io.BytesIO 0x'))
import sys
print(sys.stdout.write('direct\n'))
print('via print', file=s)
print(s.getvalue())
# Text reads count characters and never cut one, whatever the byte lengths (tell counts bytes).
for text in ['éàü', 'aé€😀b', '€€€', '😀😀']:
    for n in range(1, 5):
        s = io.StringIO(text)
        out = []
        while True:
            r = s.read(n)
            out.append(r)
            if not r or len(out) > 8:
                break
        print(repr(text), n, out, s.tell())
