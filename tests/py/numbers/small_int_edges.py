# Arithmetic and bitwise operators on ints at the edges of the one-word range, where a result
# leaves it (or a division by zero raises) and the operation must fall back to the general path.
edge = 2 ** 30
values = [0, 1, -1, 2, -2, 3, -7, 46340, -46340, 32768, -32768, edge - 1, -edge, edge, -edge - 1,
          edge // 2, -(edge // 2), 2 ** 31 - 1, -2 ** 31]
for a in values:
    row = []
    for b in values:
        row.append((a * b, a & b, a | b, a ^ b, a + b, a - b))
        if b:
            row.append((a // b, a % b))
        else:
            for f in (lambda: a // b, lambda: a % b):
                try:
                    f()
                except ZeroDivisionError:
                    row.append('zero')
        x = a
        x *= b
        y = a
        y &= b
        y |= 5
        y ^= b
        row.append((x, y))
        if b:
            x = a
            x //= b
            y = a
            y %= b
            row.append((x, y))
    print(a, row)
