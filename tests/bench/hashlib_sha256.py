# hashlib: SHA-256 of 100 KB, fed in 4 KB pieces, 150 times over.
import hashlib

piece = bytes((i * 31 + 7) & 255 for i in range(4096))
digests = []
for n in range(150):
    h = hashlib.new("sha256")
    for k in range(25):
        h.update(piece)
    h.update(bytes([n]))
    digests.append(h.digest()[:4].hex())
print(digests[0], digests[-1], len(set(digests)))
