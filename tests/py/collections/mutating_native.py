# Containers changed under their own operation where this system's answer is its own: removing
# from an OrderedDict that a key's __eq__ cleared (CPython's OrderedDict crashes there), and a
# deque changed while it is iterated, which ends the iteration (CPython raises RuntimeError).
from collections import OrderedDict, deque


class Acting:
    # Every comparison runs the action on the container.
    def __init__(self, action):
        self.action = action

    def __hash__(self):
        return 0

    def __eq__(self, other):
        self.action()
        return False


def ordered():
    D = OrderedDict()
    D[Acting(D.clear)] = 1
    D[2] = 3
    return D


D = ordered()
try:
    del D[Acting(D.clear)]
except KeyError:
    print("del: KeyError", len(D))
D = ordered()
print("pop:", D.pop(Acting(D.clear), "absent"), len(D))

d = deque([1, 2, 3, 4], 8)
print("in, eq pops:", Acting(d.pop) in d, list(d))

d = deque([1, 2, 3, 4, 5], 8)
seen = []
for x in d:
    seen.append(x)
    d.pop()
print("loop popping:", seen, list(d))

d = deque([1, 2, 3], 3)
seen = []
for x in d:
    seen.append(x)
    d.append(x + 10)
    if len(seen) == 7:
        break
print("loop appending:", seen, list(d))
