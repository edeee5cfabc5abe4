# Closures, nonlocal across levels, class scopes, comprehension scopes and := bindings.
def counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    return inc

c = counter()
c()
print(c(), c())

def outer():
    x = 1
    def middle():
        def inner():
            nonlocal x
            x += 10
        inner()
    middle()
    return x

print(outer())

x = 'global'
class K:
    x = 'class'
    def m(self):
        return x
    y = [x for _ in range(1)]
print(K().m(), K.y)

def walrus(data):
    [last := v * 2 for v in data]
    return last
print(walrus([1, 2, 3]))

def late():
    try:
        print(undefined_local)
    except NameError:
        print('unbound')
    undefined_local = 1
late()

class A:
    def who(self):
        return 'A'
class B(A):
    def who(self):
        return 'B>' + super().who()
print(B().who())
