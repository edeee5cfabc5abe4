# for loops that drive generators: values, return values, exceptions from the generator's body,
# StopIteration escaping it, break and resuming, one generator shared by two loops.
def count(n):
    for i in range(n):
        yield i
    return 'done'

print([x for x in count(4)], sum(x for x in count(5)))
for x in count(3):
    print('x', x)
else:
    print('else ran')

def fails_after(n):
    yield from count(n)
    raise ValueError('after', n)

got = []
try:
    for x in fails_after(2):
        got.append(x)
except ValueError as e:
    print('caught', type(e).__name__, e.args, got)

def leaks_stop():
    yield 1
    raise StopIteration('leak')

try:
    for x in leaks_stop():
        print('leak value', x)
except RuntimeError as e:
    print('RuntimeError', e.args)

g = count(6)
for x in g:
    if x == 2:
        break
print('after break', next(g), list(g))
for x in g:
    print('never', x)

g = count(6)
pairs = []
for a in g:
    for b in g:
        pairs.append((a, b))
        if b % 2:
            break
print(pairs)

def catches_inside():
    try:
        yield 1
        yield 2
    finally:
        print('finally in generator')

for x in catches_inside():
    print('in', x)
