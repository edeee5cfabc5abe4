# read() with no size returns the whole file, in order, for text and bytes, across the 256-byte
# steps in which it grows its buffer (and at exact multiples of them).
for n in (255, 256, 257, 512, 3490):
    data = bytes((i * 7) % 251 for i in range(n))
    with open('/all.bin', 'wb') as f:
        f.write(data)
    with open('/all.bin', 'rb') as f:
        print(n, f.read() == data)
lines = ''.join('line %d\n' % i for i in range(400))
with open('/all.txt', 'w') as f:
    f.write(lines)
with open('/all.txt') as f:
    text = f.read()
print(len(text), text == lines, text[:7] == 'line 0\n')
