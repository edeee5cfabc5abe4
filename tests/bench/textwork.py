# Whole program: a dictionary-and-string text workload: tokenising generated text, word counts,
# bigrams, formatting a report and an index of words by first letter.
WORDS = ("board flash drive python pin bus display radio tick sleep button light serial file "
         "packet bitmap palette group font sensor clock timer block byte word line").split()


def make_text(n, seed):
    out = []
    x = seed
    for i in range(n):
        x = (x * 69069 + 1) & 0xFFFFFFFF
        w = WORDS[(x >> 16) % len(WORDS)]
        if (x >> 8) & 7 == 0:
            w = w[0].upper() + w[1:]
        out.append(w)
        if (x >> 4) & 15 == 0:
            out.append(". ")
        else:
            out.append(" ")
    return "".join(out)


def analyse(text):
    counts = {}
    bigrams = {}
    prev = None
    for sentence in text.split("."):
        for raw in sentence.split():
            w = raw.strip(",;").lower()
            counts[w] = counts.get(w, 0) + 1
            if prev is not None:
                key = prev + "-" + w
                bigrams[key] = bigrams.get(key, 0) + 1
            prev = w
        prev = None
    index = {}
    for w in counts:
        index.setdefault(w[0], []).append(w)
    lines = []
    for letter in sorted(index):
        ws = sorted(index[letter])
        lines.append("%s: %s" % (letter.upper(), ", ".join("%s=%d" % (w, counts[w]) for w in ws)))
    top = sorted(bigrams.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
    return "\n".join(lines), top


report = None
checksum = 0
for rnd in range(300):
    text = make_text(600, 17 + rnd)
    report, top = analyse(text)
    checksum = (checksum * 31 + len(report) + sum(n for _, n in top)) % 1000003
print(report.splitlines()[0][:60])
print(top[0], checksum)
