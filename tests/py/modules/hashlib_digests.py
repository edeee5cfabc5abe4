# hashlib: SHA-1 and SHA-256 digests over every length from 0 to 300, fed at once and in pieces,
# digests taken mid-stream, and a 1 MB input fed in 4 KB parts; compared with CPython's hashlib.
import hashlib

data = bytes((i * 131 + (i >> 3)) & 255 for i in range(300))

for name in ("sha1", "sha256"):
    print(name, hashlib.new(name).digest_size, hashlib.new(name).digest().hex())
    # Every length, the whole input given to new().
    acc = []
    for n in range(301):
        acc.append(hashlib.new(name, data[:n]).digest().hex()[:16])
    for k in range(0, 301, 12):
        print(" ".join(acc[k:k + 12]))
    # Fed in pieces of awkward sizes, with a digest (that must not end the hash) after each.
    h = hashlib.new(name)
    pos = 0
    for step in (1, 2, 3, 5, 8, 13, 21, 34, 55, 63, 64, 65, 127, 128, 129):
        h.update(data[pos % 300:(pos % 300) + step])
        pos += step
        d1 = h.digest()
        print(step, d1.hex(), d1 == h.digest())

h = hashlib.new("sha256", b"abc")
print(h.digest().hex(), h.digest() == h.digest())
h.update(b"d")
print(h.digest().hex() == hashlib.new("sha256", b"abcd").digest().hex())
print(hashlib.new("sha1", data=b"keyword").digest().hex())
print(hashlib.new("sha1", bytearray(b"ba")).digest().hex(), hashlib.new("sha1", memoryview(b"mv")).digest().hex())
print(type(hashlib.new("sha1").digest()).__name__)

# One megabyte, in 4 KB parts.
part = bytes((i * 7 + 3) & 255 for i in range(4096))
for name in ("sha1", "sha256"):
    h = hashlib.new(name)
    for i in range(256):
        h.update(part)
    print(name, "1MB", h.digest().hex())
print(hashlib.new(name="sha1", data=b"kw").digest().hex())
