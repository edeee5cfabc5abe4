# A subclass of a native type whose __init__ does not call super().__init__() still gets its
# native object, built from the constructor arguments after __init__ returns (this system's rule).
class NoSuper(list):
    def __init__(self, *a):
        self.tag = 'x'
n = NoSuper([7, 8])
print(len(n), n.tag, n[0])
class WithSuper(list):
    def __init__(self, items):
        super().__init__(items)
        self.count = len(self)
w = WithSuper('abc')
print(w.count, list(w))
