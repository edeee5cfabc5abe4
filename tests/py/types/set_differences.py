# set and frozenset where this system differs by design: & always gives a set, frozenset | set
# keeps the left operand's type, and an in-place operator on a frozenset gives a new object.
print(type(frozenset({1, 2}) & {1}).__name__, type(frozenset({1}) | {2}).__name__, type({2} | frozenset({1})).__name__)
f = frozenset({1})
g = f
f |= {2}
print(sorted(f), sorted(g), f is g)
