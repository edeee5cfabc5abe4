# Generators and generator expressions.
def gen(n):
    for i in range(n):
        yield i * 3
def chain(n):
    yield from gen(n)
    yield from gen(n)
total = sum(x for x in chain(600000) if x % 2)
print(total, sum(1 for _ in gen(600000)))
