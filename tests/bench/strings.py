# String building and methods.
n = 0
for rep in range(600):
    parts = []
    for i in range(1000):
        parts.append('item%d' % i)
    s = ','.join(parts)
    words = s.split(',')
    for w in words:
        if w.startswith('item1') and w.endswith('7'):
            n += len(w.upper())
print(len(s), len(words), n, s.count('9'), s.find('item19999'))
