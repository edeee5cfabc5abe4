# re: search and sub with a few typical patterns over a text of about 10 KB.
import re

words = ["alpha", "beta", "gamma", "delta", "v1.2", "id=42", "mail", "x@y.com", "2026-12-26", "end."]
text = " ".join(words[(i * 7) % len(words)] + str(i % 97) for i in range(1000))[:10000]
number = re.compile("[0-9]+")
date = re.compile("([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
pair = re.compile("([a-z]+)=([0-9]+)")
word = re.compile("gamma[0-9]*")
space = re.compile(" +")
n = 0
for rep in range(60):
    pos = 0
    while True:
        m = number.search(text, pos)
        if m is None:
            break
        n += 1
        pos = m.end()
    m = date.search(text)
    n += int(m.group(1))
    t = pair.sub("\\2:\\1", text)
    t = word.sub("G", t)
    t = space.sub("_", t)
    n += len(t)
print(n, t[:60])
