# Iteration through __getitem__ ends only on IndexError or StopIteration themselves: a subclass of
# IndexError propagates (this system's rule; CPython ends the loop on any IndexError).
class Sub(IndexError):
    pass
class H:
    def __getitem__(self, i):
        if i == 2:
            raise Sub
        return i
try:
    for x in H():
        print(x)
except Sub:
    print('subclass propagates')
