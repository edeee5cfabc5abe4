# Loops, jumps out of try/finally and with blocks, the counting range loop and its argument order.
log = []
def arg(v):
    log.append(v)
    return v

for i in range(arg(1), arg(4)):
    log.append(i)
print(log)

print([i for i in range(10, 0, -3)], [i for i in range(0, 10, 4)])

class CM:
    def __init__(self, name):
        self.name = name
    def __enter__(self):
        print('enter', self.name)
        return self
    def __exit__(self, *args):
        print('exit', self.name)
        return False

for i in range(3):
    with CM('a'), CM('b'):
        if i == 1:
            break
print('after', i)

def ret():
    try:
        return 'body'
    finally:
        print('finally')
print(ret())

out = []
for i in range(4):
    try:
        if i % 2:
            continue
        out.append(i)
    finally:
        out.append('f')
else:
    out.append('else')
print(out)

a, *b, c = 'hello'
print(a, b, c)
print(1 < 2 < 3, 3 < 2 < 1, 'x' not in 'abc')
print((lambda *a, k=3, **kw: (a, k, sorted(kw)))(1, 2, k=4, z=5))
