# import finds source files and packages on the drive along sys.path ("", "/", "/lib").
import os
import sys
print(sys.path)
os.mkdir('/lib/pkg')
with open('/lib/pkg/__init__.py', 'w') as f:
    f.write('NAME = "pkg"\n')
with open('/lib/pkg/sub.py', 'w') as f:
    f.write('def double(x):\n    return 2 * x\n')
with open('/lib/helper.py', 'w') as f:
    f.write('VALUE = 41 + 1\nprint("loading helper")\n')
with open('/top.py', 'w') as f:
    # A file whose size is a multiple of the reader's buffer ends cleanly.
    f.write('X = 1' + ' ' * 19 + '\n' + '#' * 24 + '\n')
import helper
import helper
print(helper.VALUE, helper.__file__)
import pkg.sub
print(pkg.NAME, pkg.sub.double(21), pkg.__path__)
from pkg import sub
print(sub is pkg.sub)
import top
print(top.X, os.stat('/top.py')[6])
try:
    import missing_module
except ImportError as e:
    print(e)
