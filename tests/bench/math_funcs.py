# math: sin and sqrt in a loop (integer results, with no sample near a rounding edge, so single-
# and double-precision runs agree).
import math

above = 0
roots = 0
for i in range(300000):
    if math.sin((i % 6283) * 0.001) > 0.5:
        above += 1
    roots += int(math.sqrt(i))
print(above, roots)
