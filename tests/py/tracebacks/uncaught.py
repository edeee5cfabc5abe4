# An uncaught exception prints its traceback (outermost call first) and ends the program.
def inner(x):
    return 10 // x

def outer():
    return inner(0)

print('before')
outer()
print('not reached')
