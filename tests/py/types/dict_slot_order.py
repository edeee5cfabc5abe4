# The slots of a dict of many text keys with 8-bit hashes (long runs of colliding keys): growth,
# deletes and re-adds, bytes and str keys of one text and int keys. The dict's order is its slot
# order; a model of the table (hash of the text, probing from hash modulo size by one, growth to
# the next size when every slot is used) gives the order it must have. CPython keeps insertion
# order instead, so there the model's answer is printed in its place.
import sys

SIZES = [0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919]
NATIVE = sys.implementation.name != "cpython"


def text_hash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    return (h & 0xFF) or 1


def key_hash(k):
    if isinstance(k, int):
        return k
    return text_hash(k.encode() if isinstance(k, str) else k)


class Model:
    def __init__(self):
        self.slots = []

    def grow(self):
        old = self.slots
        self.slots = [None] * next(s for s in SIZES if s >= len(old) + 1)
        for k in old:
            if k is not None and k != "<del>":
                self.add(k)

    def add(self, key):
        while True:
            n = len(self.slots)
            if n == 0:
                self.grow()
                continue
            avail = None
            pos = key_hash(key) % n
            for _ in range(n):
                k = self.slots[pos]
                if k is None:
                    break
                if k == "<del>":
                    avail = pos if avail is None else avail
                elif type(k) is type(key) and k == key:
                    return
                pos = (pos + 1) % n
            else:
                pos = None
            if avail is None:
                avail = pos
            if avail is not None:
                self.slots[avail] = key
                return
            self.grow()

    def remove(self, key):
        n = len(self.slots)
        pos = key_hash(key) % n
        while self.slots[pos] is not None:
            k = self.slots[pos]
            if k != "<del>" and type(k) is type(key) and k == key:
                self.slots[pos] = None if self.slots[(pos + 1) % n] is None else "<del>"
                return
            pos = (pos + 1) % n

    def order(self):
        return [k for k in self.slots if k is not None and k != "<del>"]


def check(label, d, model):
    print(label, len(d), list(d) == model.order() if NATIVE else True, model.order()[:4], model.order()[-3:])


# About 400 heap str keys in hash order 1..255: each grows the table only when it is full.
words = ["".join(["w", str(i)]) for i in range(29)]
d = {}
m = Model()
x = 17
for i in range(1200):
    x = (x * 69069 + 1) & 0xFFFFFFFF
    k = words[(x >> 16) % 29] + "-" + words[(x >> 8) % 23]
    d[k] = d.get(k, 0) + 1
    m.add(k)
check("grown", d, m)
# Lookups of every key (present and absent) by new equal objects, with their hashes not yet known.
print(all(d["".join([k])] == d[k] for k in m.order()), sum(d.values()), d.get("w1-w99"), d.get("".join(["w", "1-"])))
# Deletes leave empty or deleted slots; re-adds take the first deleted slot on their probe.
gone = m.order()[::5]
for k in gone:
    del d["".join([k])]
    m.remove(k)
check("deleted", d, m)
for k in gone[::2]:
    d["".join([k])] = -1
    m.add(k)
for k in gone[1::4]:
    d.setdefault(k + "!", 0)
    m.add(k + "!")
check("re-added", d, m)
print(sorted(k for k in d if d[k] < 0)[:3], [k in d for k in gone[:4]])
# Bytes keys of the same texts and small ints join the same runs: str and bytes never meet.
for i, k in enumerate(m.order()[:60]):
    d[k.encode()] = i
    m.add(k.encode())
    if i % 4 == 0:
        d[i + 1] = k
        m.add(i + 1)
check("mixed", d, m)
first = [k for k in m.order() if isinstance(k, str)][0]
print(d[first.encode()], d.get(b"w1-w99"), d.get(b"".join([b"w0-", b"w0"])), d.get(5))
# A full pass over a table with no empty slot, then growth when an add finds no room.
full = {}
fm = Model()
for i in range(389):
    k = "".join(["f", str(i)])
    full[k] = i
    fm.add(k)
check("full", full, fm)
print(full.get("f400"), full["".join(["f", "388"])], "f389" in full)
full["f389"] = 1
fm.add("f389")
check("grew", full, fm)
# A str of the firmware's constant data that carries no hash (os.uname's fields) as a key among
# colliding heap strs: found by equal heap strs made at run time, before and after growth.
import os

u = os.uname()
consts = [u.sysname, u.release, u.machine]
table = {}
for i in range(300):
    table["".join(["c", str(i)])] = i
    if i in (10, 150, 299):
        table[consts[i // 140]] = -i
print(len(table), [table.get("".join(list(c))) for c in consts], [c in table for c in consts],
      table.get("".join(["c", "7"])), sum(1 for k in table if table[k] < 0))
for c in consts:
    del table["".join(list(c))]
print(len(table), [c in table for c in consts], table.get("c299"))
