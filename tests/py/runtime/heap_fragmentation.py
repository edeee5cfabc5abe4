# Objects of many sizes made in turn among holes left by dead ones: every object keeps its
# contents, whichever hole (or new area) the heap finds for it.
import gc


def fill(k, seed):
    return bytearray((seed * 7 + i) & 0xFF for i in range(k))


def check(objs):
    bad = 0
    for seed, b in objs:
        if b is not None and b != fill(len(b), seed):
            bad += 1
    return bad


objs = []
for i in range(240):
    # 1 to 45 blocks of buffer, sizes either side of 16 and 31 blocks included
    objs.append((i, fill(1 + (i * 37) % 720, i)))
for rnd in range(4):
    # Holes: every other object (then every third) dies; new ones are one block larger.
    step = 2 + rnd % 2
    for j in range(rnd % step, len(objs), step):
        objs[j] = (objs[j][0], None)
    if rnd % 2:
        gc.collect()
    for j in range(len(objs)):
        if objs[j][1] is None:
            seed = objs[j][0] + 1000 * (rnd + 1)
            objs[j] = (seed, fill(17 + (j * 53 + rnd * 16) % 700, seed))
    print(rnd, len(objs), check(objs), sum(len(b) for _, b in objs))

# Generators of several frame sizes, alive together and finished in a mixed order.
def gen_n(n):
    acc = [0] * n
    for i in range(n):
        acc[i] = i * i
        yield sum(acc)


def step(g):
    try:
        return next(g)
    except StopIteration:
        return -1


gens = [gen_n(1 + k % 12) for k in range(60)]
out = []
for rep in range(13):
    for k in range(rep % 3, len(gens), 3):
        out.append(step(gens[k]))
    if rep == 6:
        gens = [g if k % 2 else gen_n(20 + k % 7) for k, g in enumerate(gens)]
print(len(out), sum(out), out[:8], out[-8:])

# Big integers whose digit buffers grow and shrink through the holes.
x = 1
vals = []
for i in range(120):
    x = x * (3 ** (i % 17 + 1)) + i
    vals.append(x)
    if i % 4 == 3:
        vals[i // 2] = vals[i // 2] // (7 ** (i % 9 + 1))
print(sum(v % 1000003 for v in vals), vals[-1].bit_length())
