# str.format errors: each case prints the exception type.
cases = [
    ('{} {1}', (1, 2), {}),
    ('{0} {}', (1, 2), {}),
    ('{', (), {}),
    ('}', (), {}),
    ('a}b', (), {}),
    ('{0', (1,), {}),
    ('{!x}', (1,), {}),
    ('{!r', (1,), {}),
    ('{!rx}', (1,), {}),
    ('{}', (), {}),
    ('{2}', (1,), {}),
    ('{k}', (), {}),
    ('{:=5}', ('a',), {}),
    ('{:+s}', ('a',), {}),
    ('{:+c}', (65,), {}),
    ('{:d}', ('a',), {}),
    ('{:s}', (1,), {}),
    ('{:x}', (1.5,), {}),
    ('{:q}', (1,), {}),
    ('{:5q}', ('a',), {}),
    ('{:c}', (0x110000,), {}),
    ('{:>5}', ([1],), {}),
]
for template, args, kw in cases:
    try:
        print(repr(template), repr(template.format(*args, **kw)))
    except Exception as e:
        print(repr(template), type(e).__name__)
