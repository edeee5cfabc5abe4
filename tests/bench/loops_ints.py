# Small-int arithmetic in nested loops.
acc = 0
for i in range(1400):
    for j in range(1400):
        acc = (acc + i * j - (i ^ j)) % 1000003
        if acc & 1:
            acc += 7
print(acc)
