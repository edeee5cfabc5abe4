# Whole program: generator pipelines over a class-based binary tree, with yield from and
# __iter__, filtering and mapping stages. The tree takes about a third of the board's heap.
class Node:
    def __init__(self, key, left=None, right=None):
        self.key = key
        self.left = left
        self.right = right

    def __iter__(self):
        if self.left is not None:
            yield from self.left
        yield self.key
        if self.right is not None:
            yield from self.right


class Tree:
    def __init__(self):
        self.root = None
        self.size = 0

    def insert(self, key):
        if self.root is None:
            self.root = Node(key)
            self.size = 1
            return
        n = self.root
        while True:
            if key < n.key:
                if n.left is None:
                    n.left = Node(key)
                    break
                n = n.left
            elif key > n.key:
                if n.right is None:
                    n.right = Node(key)
                    break
                n = n.right
            else:
                return
        self.size += 1

    def __iter__(self):
        if self.root is not None:
            yield from self.root


def evens(it):
    for x in it:
        if x % 2 == 0:
            yield x


def squares(it):
    for x in it:
        yield x * x % 10007


def window_sums(it, k):
    buf = []
    for x in it:
        buf.append(x)
        if len(buf) == k:
            yield sum(buf)
            buf.pop(0)


tree = Tree()
x = 12345
for _ in range(700):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    tree.insert(x % 100000)
total = 0
count = 0
for rnd in range(400):
    for s in window_sums(squares(evens(tree)), 3):
        total = (total + s * (rnd + 1)) % 1000000007
        count += 1
print(tree.size, count, total)
