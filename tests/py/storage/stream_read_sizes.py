# Every read path (read(), read(n), readinto, readline, readline(n), readlines, iteration) of
# BytesIO, StringIO and files on the drive, binary and text, on sizes around the chunks the
# streams and the drive work in (the 16-byte first line buffer, the 256-byte read-all chunk, the
# 512-byte sector, the cluster), each result compared with the data the stream was made from.
import io

SIZES = (0, 1, 15, 16, 17, 255, 256, 257, 511, 512, 513, 767, 768, 769, 1023, 1024, 1025, 2047, 2048,
         2049, 4095, 4096, 4097)


def binary_data(n):
    # Lines of varying length, so readline meets lines longer and shorter than its first buffer.
    out = bytearray()
    i = 0
    while len(out) < n:
        out += bytes((i * 7 + j) % 200 + 32 for j in range(i % 40)) + b'\n'
        i += 1
    return bytes(out[:n])


def text_data(n):
    # Two-byte and three-byte characters fall across every chunk boundary.
    parts = []
    length = 0
    i = 0
    while length < n:
        line = 'a\u00e9\u20ac' * (i % 9) + str(i) + '\n'
        parts.append(line)
        length += len(line)
        i += 1
    return ''.join(parts)[:n]


def read_in_chunks(f, n, data):
    # Each chunk is compared where it falls, so no list of small pieces fills the heap.
    pos = 0
    while True:
        p = f.read(n)
        if not p:
            return pos == len(data)
        if len(p) > n or p != data[pos:pos + len(p)]:
            return False
        pos += len(p)


def read_lines(f, empty):
    parts = []
    while True:
        line = f.readline()
        if not line:
            return empty.join(parts)
        parts.append(line)


def read_into(f, n):
    got = bytearray()
    buf = bytearray(n)
    while True:
        k = f.readinto(buf)
        if not k:
            return bytes(got)
        got += buf[:k]


def check(opener, data, binary, has_readlines):
    empty = b'' if binary else ''
    failed = []
    with opener() as f:
        if f.read() != data:
            failed.append('read()')
    with opener() as f:
        if f.read(-1) != data:
            failed.append('read(-1)')
    for n in (1, 7, 256, 257, 512, 4096):
        with opener() as f:
            if not read_in_chunks(f, n, data):
                failed.append('read(%d)' % n)
    with opener() as f:
        if f.read(len(data) + 1) != data or f.read() != empty:
            failed.append('read past end')
    with opener() as f:
        if read_lines(f, empty) != data:
            failed.append('readline')
    with opener() as f:
        parts = [f.readline(5), f.readline(16), f.readline(300), f.read()]
        if empty.join(parts) != data:
            failed.append('readline(n)')
    with opener() as f:
        if empty.join(line for line in f) != data:
            failed.append('iteration')
    with opener() as f:
        if [line for line in f] != data.splitlines(True):
            failed.append('lines')
    if has_readlines:
        with opener() as f:
            if f.readlines() != data.splitlines(True):
                failed.append('readlines')
    if binary:
        for n in (1, 255, 256, 257, 512, 513, 4096, 5000):
            with opener() as f:
                if read_into(f, n) != data:
                    failed.append('readinto(%d)' % n)
    return failed


for size in SIZES:
    b = binary_data(size)
    t = text_data(size)
    with open('/sizes.bin', 'wb') as f:
        f.write(b)
    with open('/sizes.txt', 'w') as f:
        f.write(t)
    print(size,
          'BytesIO', check(lambda: io.BytesIO(b), b, True, False),
          'StringIO', check(lambda: io.StringIO(t), t, False, False),
          'rb', check(lambda: open('/sizes.bin', 'rb'), b, True, True),
          'r', check(lambda: open('/sizes.txt'), t, False, True))

d = bytes(range(200)) * 3
print(io.BytesIO(d).read() == d, len(io.StringIO('x' * 1000).read()))
