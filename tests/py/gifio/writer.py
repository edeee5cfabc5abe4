# gifio.GifWriter: argument errors, use after deinit and the frame layout of a 252-pixel frame.
import displayio
import gifio
import io

CS = displayio.Colorspace


def attempt(f, *args, **kw):
    try:
        f(*args, **kw)
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)


f = io.BytesIO()
w = gifio.GifWriter(f, 12, 21, CS.L8)
w.add_frame(bytes(range(252)), 0)
data = f.getvalue()
frame = data[data.index(b'\x2c\x00\x00\x00\x00'):]
print(len(data), frame[10], frame[11], frame[12], frame[139], frame[140], len(frame))
attempt(w.add_frame, bytes(251))
attempt(w.add_frame, bytes(252), 700)
attempt(w.add_frame, bytes(252), -1)
attempt(w.add_frame, 5)
w.add_frame(bytes(252), 655)
w.deinit()
w.deinit()
attempt(w.add_frame, bytes(252))
print(f.getvalue()[-1])
attempt(gifio.GifWriter, f, 2, 2, CS.RGB888)
attempt(gifio.GifWriter, f, 2, 2, 1)
attempt(gifio.GifWriter, f, 70000, 2, CS.L8)
attempt(gifio.GifWriter, 5, 2, 2, CS.L8)
attempt(gifio.GifWriter, f, 65535, 65535, CS.L8)
with open('/text.txt', 'w') as t:
    attempt(gifio.GifWriter, t, 2, 2, CS.L8)
w = gifio.GifWriter(io.BytesIO(), 2, 2, CS.RGB565)
attempt(w.add_frame, bytes(7))
with gifio.GifWriter('/a.gif', 1, 1, CS.BGR565_SWAPPED, loop=False) as w:
    w.add_frame(b'\xff\xff')
data = open('/a.gif', 'rb').read()
print(len(data), b'NETSCAPE' in data, data[-12:])
