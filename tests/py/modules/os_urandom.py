# os.urandom gives bytes from the secure random source: the asked length, different on each call,
# spread over the byte values; a negative length is refused.
import os

a = os.urandom(16)
b = os.urandom(16)
print(type(a).__name__, len(a), len(b), a != b)
print(len(os.urandom(0)), len(os.urandom(1000)))
print(len(set(os.urandom(256))) > 100)
try:
    os.urandom(-1)
except ValueError:
    print('ValueError')
