# Chained exceptions print the earlier one first, with the linking text.
try:
    try:
        {}['missing']
    except KeyError as e:
        raise ValueError('converted') from e
except ValueError as e:
    print(type(e.__cause__).__name__, e.__suppress_context__)
def f():
    try:
        [][1]
    except IndexError:
        raise RuntimeError('during handling')
f()
