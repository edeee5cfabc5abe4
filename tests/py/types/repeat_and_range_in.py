# Repeating an empty sequence is immediate whatever the count, and membership of an int in a
# range is arithmetic whatever the int's size (no walk over the elements).
print(len('' * 0x7fffffff), len(b'' * 0x7fffffff), len([] * 0x7fffffff), len(bytearray() * 0x7fffffff),
      len(() * 0x7fffffff))
a = bytearray()
a *= 0x7fffffff
L = []
L *= 0x7fffffff
s = ''
s *= 0x7fffffff
print(len(a), len(L), len(s))
import array
print(len(array.array('i') * 0x7fffffff), len(array.array('d') * 0x7fffffff))
b = array.array('b')
b *= 0x7fffffff
print(len(b))

print((2**30) in range(2**30 - 1), (2**30 - 2) in range(2**30 - 1), 2**30 in range(2**30 + 1))
print(2**31 - 1 in range(-2**31, 2**31 - 1), -2**31 in range(-2**31, 0, 7), -2**31 + 7 in range(-2**31, 0, 7))
print(2**100 in range(10), -2**100 in range(-5, 5), 2**31 - 2 in range(0, 2**31 - 1, 2), 2**31 - 3 in range(0, 2**31 - 1, 2))
print(True in range(2), False in range(1, 3), 5 in range(0), 0 in range(0, 10, 10**9))
print([x in range(10, -10, -3) for x in (10, 9, 7, -8, -9, -10, 11)])
print([x in range(-3, 12, 4) for x in range(-5, 14)])
# Anything else is compared with each element.
print(3.0 in range(5), 3.5 in range(5), "a" in range(3), (2**30 + 0.0) in range(2**30 - 1, 2**30 + 2))
