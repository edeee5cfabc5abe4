# Names stored into a read-only dict (an instance __dict__ copy) used as locals are refused,
# also when the name is already there.
class A:
    pass
a = A()
a.x = 1
d = a.__dict__
try:
    exec("x = 5", {}, d)
except TypeError as e:
    print("TypeError")
print(d)
try:
    exec("y = x", {}, d)
except TypeError as e:
    print("TypeError2")
print(d)
