# Built-in behaviour where this system differs by design: bool is not a subclass of int,
# 3-argument pow is not supported, print to a non-stream raises OSError.
print(isinstance(True, int), issubclass(bool, int), True + 1, True == 1)
for src in ["pow(2, 3, 4)", "print(file=3)"]:
    try:
        eval(src)
    except Exception as e:
        print(src, '->', type(e).__name__, e)
