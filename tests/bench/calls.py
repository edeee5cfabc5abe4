# Function calls with positional and keyword arguments.
def add(a, b):
    return a + b
def kw(a, b=1, *, c=2):
    return a + b + c
total = 0
for i in range(3000000):
    total = add(total, i)
    total = kw(total, c=1) - 2
print(total)
