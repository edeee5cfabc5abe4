# Broken-down time against seconds over 2000-2099, in both directions: time.localtime and
# time.mktime here, CPython's time.gmtime and calendar.timegm as the reference (the board has no
# time zone, so its local time is UTC).
import time

try:
    import calendar

    to_tm = time.gmtime
    to_secs = calendar.timegm
except ImportError:
    to_tm = time.localtime
    to_secs = time.mktime

# (month, day, hour, minute, second) of each year: the first and last second, leap-day edges,
# month ends and a time of day with every field non-zero.
DAYS = [
    (1, 1, 0, 0, 0), (1, 31, 23, 59, 59), (2, 1, 12, 0, 1), (2, 28, 23, 59, 59), (3, 1, 0, 0, 0),
    (4, 30, 6, 30, 30), (6, 15, 13, 7, 45), (7, 31, 0, 0, 59), (8, 1, 1, 1, 1), (9, 30, 18, 45, 0),
    (10, 31, 23, 0, 0), (11, 30, 11, 11, 11), (12, 31, 23, 59, 59),
]

checksum = 0
for year in range(2000, 2100):
    days = list(DAYS)
    if year % 4 == 0:
        days.append((2, 29, 8, 20, 40))
    row = []
    for mon, mday, hour, minute, sec in days:
        secs = to_secs((year, mon, mday, hour, minute, sec, 0, 0, 0))
        tm = tuple(to_tm(secs))[:8]
        if tm[:6] != (year, mon, mday, hour, minute, sec):
            print("round trip differs:", year, mon, mday, tm)
        checksum = (checksum * 31 + secs + tm[6] * 7 + tm[7]) % 1000000007
        row.append("%d/%d" % (tm[6], tm[7]))
    # One line per year: the seconds of its first instant, then weekday/yearday of each date.
    print(year, to_secs((year, 1, 1, 0, 0, 0, 0, 0, 0)), " ".join(row))

# Every day of a leap year and of a common year, seconds from the other direction.
for start_year in (2024, 2099):
    first = to_secs((start_year, 1, 1, 0, 0, 0, 0, 0, 0))
    n = 366 if start_year % 4 == 0 else 365
    for d in range(n):
        s = first + d * 86400 + (d * 3607) % 86400
        tm = tuple(to_tm(s))[:8]
        if to_secs(tm + (0,)) != s or tm[7] != d + 1:
            print("day differs:", start_year, d, tm)
        checksum = (checksum * 31 + tm[1] * 100 + tm[2] + tm[6]) % 1000000007
print("checksum", checksum)

# Out-of-range days and times are carried into the larger fields.
for fields in [(2021, 3, 0, 0, 0, 0), (2020, 1, 1, 0, 0, -1), (2020, 2, 30, 24, 60, 60), (2030, 1, -365, 0, 0, 0),
               (2024, 12, 32, -1, 61, -3601), (2001, 3, -59, 0, 0, 86400 * 3)]:
    print(fields, to_secs(fields + (0, 0, 0)))
