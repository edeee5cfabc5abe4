# The time module of a board without a real-time clock: what refuses, the edges of sleep, and the
# range checks of localtime, mktime and struct_time.
import time

def attempt(label, f):
    try:
        print(label, "->", f())
    except Exception as e:
        print(label, type(e).__name__ + ":", e)

print(sorted(n for n in dir(time) if not n.startswith("_")))
attempt("time()", time.time)
attempt("localtime()", time.localtime)
attempt("localtime(None)", lambda: time.localtime(None))

# sleep: milliseconds rounded half up; -1 ms and below is refused.
attempt("sleep(-0.001)", lambda: time.sleep(-0.001))
attempt("sleep(-0.002)", lambda: time.sleep(-0.002))
attempt("sleep(-1)", lambda: time.sleep(-1))
attempt("sleep(nan)", lambda: time.sleep(float("nan")))
attempt("sleep('1')", lambda: time.sleep("1"))
attempt("sleep(0)", lambda: time.sleep(0))
t0 = time.monotonic_ns()
m0 = time.monotonic()
time.sleep(0.03)
t1 = time.monotonic_ns()
m1 = time.monotonic()
print("slept", 25000000 <= t1 - t0 < 1000000000, 0.02 <= m1 - m0 < 1.0, type(m0).__name__, type(t0).__name__)

# localtime: from 2000-01-01 on; floats are truncated as int() does.
attempt("localtime(946684800)", lambda: time.localtime(946684800))
attempt("localtime(946684799)", lambda: time.localtime(946684799))
attempt("localtime(0)", lambda: time.localtime(0))
attempt("localtime(-1)", lambda: time.localtime(-1))
attempt("localtime(2**32)", lambda: time.localtime(2 ** 32))
attempt("localtime(2**80)", lambda: time.localtime(2 ** 80))
attempt("localtime(2**32-1)", lambda: time.localtime(2 ** 32 - 1))
# A float goes through int() first (floats keep fewer mantissa bits than a time needs, so the
# seconds are those of int() of the stored float).
f = 1.5e9 + 0.7
print(time.localtime(f) == time.localtime(int(f)), time.localtime(2e9).tm_year)
attempt("localtime(inf)", lambda: time.localtime(float("inf")))
attempt("localtime('x')", lambda: time.localtime("x"))
t = time.localtime(951782400)  # 2000-02-29
print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_wday, t.tm_yday, t.tm_isdst, t[2], len(t), t[-3:])

# mktime: a tuple or struct_time of nine items, from the year 2000; other fields normalised.
attempt("mktime 2000", lambda: time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, 0)))
attempt("mktime 1999", lambda: time.mktime((1999, 12, 31, 0, 0, 0, 0, 0, 0)))
attempt("mktime month 13", lambda: time.mktime((2021, 13, 1, 0, 0, 0, 0, 0, 0)))
attempt("mktime month 0", lambda: time.mktime((2021, 0, 1, 0, 0, 0, 0, 0, 0)))
attempt("mktime month -11", lambda: time.mktime((2021, -11, 15, 0, 0, 0, 0, 0, 0)))
attempt("mktime struct_time", lambda: time.mktime(time.localtime(1234567890)))
attempt("mktime 8 items", lambda: time.mktime((2000, 1, 1, 0, 0, 0, 0, 0)))
attempt("mktime list", lambda: time.mktime([2000, 1, 1, 0, 0, 0, 0, 0, 0]))
attempt("mktime int", lambda: time.mktime(5))
attempt("mktime str field", lambda: time.mktime((2000, "1", 1, 0, 0, 0, 0, 0, 0)))

# struct_time(seq): one tuple or list of nine.
attempt("struct_time short", lambda: time.struct_time((1, 2, 3)))
attempt("struct_time list", lambda: time.struct_time([2001, 2, 3, 4, 5, 6, 0, 34, -1]))
attempt("struct_time none", lambda: time.struct_time())
attempt("struct_time int", lambda: time.struct_time(5))
s = time.struct_time((2001, 2, 3, 4, 5, 6, 0, 34, -1))
print(s.tm_min, s == (2001, 2, 3, 4, 5, 6, 0, 34, -1), isinstance(s, tuple))
attempt("set field", lambda: setattr(s, "tm_min", 3))
