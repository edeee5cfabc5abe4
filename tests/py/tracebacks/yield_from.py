# An exception raised in a generator reached through yield from lists every delegating frame,
# at its yield from line, after an earlier exception there was caught and its traceback printed.
def sub(n):
    yield n
    return 10 // n

def mid(n):
    r = yield from sub(n)
    yield r

def show(n):
    for x in mid(n):
        print("got", x)

try:
    show(0)
except ZeroDivisionError as e:
    print("caught", type(e).__name__)
show(2)
show(0)
print("not reached")
