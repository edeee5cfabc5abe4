# json: what this system's reader does by design: load() takes one value from a stream and
# leaves the rest unread (also through an object's readinto method), separators are not
# enforced, and over-long number texts are refused.
import io
import json


def show(v):
    if isinstance(v, dict):
        return "{" + ", ".join(repr(k) + ": " + show(v[k]) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    return repr(v)


print("--- load leaves the rest of a stream")
s = io.StringIO('{"a": 1}{"b": 2} [3]')
print(show(json.load(s)), repr(s.read()))
s = io.StringIO('"str"rest')
print(json.load(s), repr(s.read()))
s = io.StringIO('true false')
print(json.load(s), repr(s.read()))
s = io.BytesIO(b'[1, {"x": [2, 3]}] tail')
print(show(json.load(s)), s.read())

class Chunks:
    # An object without the stream protocol: read through readinto, a few bytes at a time.
    def __init__(self, text, step):
        self.data = text.encode()
        self.step = step

    def readinto(self, buf):
        n = min(self.step, len(self.data), len(buf))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


print("--- load through readinto")
for step in (1, 3, 64):
    print(step, show(json.load(Chunks('{"list": [1, 2, "three"], "d": {"e": 4.5}}', step))))



class NoneReader:
    def readinto(self, buf):
        return None


print("--- readinto without data")
try:
    json.load(NoneReader())
except OSError as e:
    print("OSError", e.errno)


class Grower:
    # readinto that swaps the buffer's storage: the reader must not keep the old one.
    def __init__(self):
        self.sent = False

    def readinto(self, buf):
        if self.sent:
            return 0
        self.sent = True
        buf.extend(bytes(1000))
        buf[:6] = b"[7, 8]"
        return 6


print(json.load(Grower()))

print("--- lenient separators")
for t in ["[1 2]", '{"a" 1 "b" 2}', "[,,1,:2,]", '{"a":,: 1}']:
    print(t, show(json.loads(t)))

print("--- number texts")
print(json.loads("1" * 100) == int("1" * 100))
for t in ["1" * 129, "[" + "2" * 200 + "]", "1.5" + "0" * 200]:
    try:
        json.loads(t)
        print("parsed")
    except ValueError as e:
        print("ValueError", e)
for t in ["1-2", "1.2.3", "--1", "1e"]:
    try:
        print(json.loads(t))
    except ValueError:
        print(t, "ValueError")
print(json.loads('"a\u00E9\qb"'))
print(json.loads(b'[1, 2]\x00 ignored'))

print("--- dump needs a stream")
try:
    json.dump([1], 5)
except OSError as e:
    print("OSError", e)
