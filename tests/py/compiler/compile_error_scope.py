# A compile error of the file itself: nothing runs, and the first error is reported with the
# line of the offending statement and the name of the scope it is in.
print('never printed')
def outer():
    def inner():
        nonlocal missing
        return missing
    return inner
def later():
    return 1
