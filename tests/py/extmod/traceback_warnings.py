# traceback and warnings: print_exception and format_exception give the text an uncaught
# exception prints (one str in the list), with value/tb, limit, chain and file; warnings.warn
# under each filter action.
import io
import traceback
import warnings


def f():
    raise ValueError("bad value")


try:
    f()
except ValueError as e:
    err = e

print("--- format and print")
lines = traceback.format_exception(err)
print(len(lines), type(lines[0]).__name__)
print(lines[0], end="")
traceback.print_exception(err)
s = io.StringIO()
traceback.print_exception(err, file=s)
print(s.getvalue() == lines[0])
print(traceback.format_exception(err, err, err.__traceback__) == lines)
s = io.StringIO()
traceback.print_exception(err, err, err.__traceback__, 1, s, False)
print(s.getvalue().count("File"), traceback.format_exception(err, err, err.__traceback__, 1, False)[0] == s.getvalue())

print("--- value, tb and limit")
traceback.print_exception(err, err, None)
traceback.print_exception(err, err, err.__traceback__, limit=0)
traceback.print_exception(err, limit=1)
traceback.print_exception(err, limit=0)
print(traceback.format_exception(err, limit=5) == lines)
print(len(err.__traceback__ is not None and traceback.format_exception(err)[0].splitlines()))

print("--- errors")
for bad in [lambda: traceback.print_exception(err, err), lambda: traceback.print_exception(err, tb=None),
            lambda: traceback.print_exception(1), lambda: traceback.format_exception(err, file=s),
            lambda: traceback.print_exception(err, err, 5), lambda: traceback.print_exception(err, file=5)]:
    try:
        bad()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)

print("--- chains")
try:
    try:
        f()
    except ValueError:
        raise KeyError("k")
except KeyError as e:
    chained = e
print(traceback.format_exception(chained)[0], end="")
print(traceback.format_exception(chained, chain=False)[0], end="")
print(repr(chained.__context__), traceback.format_exception(chained)[0].count("Traceback"))

print("--- warnings")
warnings.warn("careful")
warnings.warn("careful", FutureWarning)
warnings.warn(category=Warning, message="by keyword")
for bad in [lambda: warnings.warn("x", ValueError), lambda: warnings.warn("x", 5), lambda: warnings.simplefilter("default"),
            lambda: warnings.simplefilter("module")]:
    try:
        bad()
    except Exception as e:
        print(type(e).__name__, repr(str(e)))
warnings.simplefilter("error")
for cat in (Warning, FutureWarning):
    try:
        warnings.warn("now an error", cat)
    except Warning as e:
        print("raised", type(e).__name__, e)
warnings.simplefilter("ignore")
warnings.warn("silent")
warnings.simplefilter("always")
warnings.warn("loud")

print("--- uncaught: the same text as format_exception")
raise err
