# Single-precision floats: values print as the shortest text that reads back to the same value.
print(1 / 3, 2 / 3, 0.1, 0.1 + 0.2, 1e10, 16777217.0, 3.14159265358979)
print(1e38 * 10, -1e38 * 10, 1e-45 / 10)
print(float(2 ** 24 + 1) == 2 ** 24, 16777216.0 + 1.0)
