# Functions whose code block signatures take one, two and more bytes: positional parameters
# (0 to 9), positional defaults, keyword-only parameters, *args and **kwargs, many locals (state
# slots past 16, 64 and 128) and nested exception handlers, each called so that every parameter
# and local is seen.
def make(n_pos, n_def, n_kwonly, n_locals, depth, star):
    params = ["p%d" % i for i in range(n_pos)]
    for i in range(n_def):
        params[n_pos - n_def + i] += "=%d" % (100 + i)
    if star:
        params.append("*rest")
    if n_kwonly:
        if not star:
            params.append("*")
        params += ["k%d=%d" % (i, 200 + i) if i % 2 else "k%d" % i for i in range(n_kwonly)]
    if star:
        params.append("**kw")
    body = ["    t = 0"]
    body += ["    v%d = %d" % (i, i) for i in range(n_locals)]
    ind = "    "
    for d in range(depth):
        body.append(ind + "try:")
        ind += "    "
    body.append(ind + "t += " + " + ".join(["p%d" % i for i in range(n_pos)] + ["v%d" % i for i in range(n_locals)] + ["0"]))
    body.append(ind + "t += " + " + ".join(["k%d" % i for i in range(n_kwonly)] + ["0"]))
    if star:
        body.append(ind + "t += sum(rest) + sum(kw.values())")
    for d in range(depth):
        ind = ind[:-4]
        body.append(ind + "except ValueError:")
        body.append(ind + "    t = -1")
    body.append("    return t")
    src = "def f(%s):\n%s\n" % (", ".join(params), "\n".join(body))
    g = {}
    exec(src, g)
    return g["f"]


results = []
for n_pos in range(10):
    for n_def in sorted({0, min(n_pos, 1), min(n_pos, 3)}):
        for n_kwonly in (0, 1, 2):
            for n_locals, depth in ((0, 0), (20, 1), (70, 2), (130, 3)):
                for star in (False, True):
                    f = make(n_pos, n_def, n_kwonly, n_locals, depth, star)
                    kws = {"k%d" % i: 10 * i for i in range(0, n_kwonly, 2)}
                    full = f(*range(1, n_pos + 1), **kws)
                    short = f(*range(1, n_pos - n_def + 1), **kws)
                    extra = f(*range(1, n_pos + 3), x=5, **kws) if star else None
                    results.append((full, short, extra))
print(len(results), sum(r[0] for r in results), sum(r[1] for r in results), [r for r in results[::37]])
try:
    make(5, 1, 0, 0, 0, False)(1, 2)
except TypeError:
    print("TypeError")
try:
    make(5, 0, 1, 20, 1, False)(1, 2, 3, 4, 5)
except TypeError:
    print("TypeError")
