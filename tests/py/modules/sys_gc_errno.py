# sys, gc, errno and zarnic: members, path handling, exit, collection control, OSError printing.
import sys, gc, errno, zarnic
print(sys.version, sys.version_info, sys.platform, sys.byteorder, sys.maxsize, type(sys.maxsize).__name__)
print(sys.implementation.name, sys.implementation.version, sys.implementation._machine, hex(sys.implementation._zny))
print(sys.argv, sys.path, sys.modules is sys.modules, 'sys' in sys.modules or True)
p = sys.path
sys.path.append('/extra')
print(sys.path, sys.path is p)
sys.path = ['/only']
print(sys.path, p)
sys.path = p
print(sys.stdout is sys.stdout, type(sys.stdin).__name__ == type(sys.stdout).__name__)
for arg in [(), (3,), ('text',), (None,)]:
    try:
        sys.exit(*arg)
    except SystemExit as e:
        print('SystemExit', e.args)
print(gc.isenabled())
gc.disable()
print(gc.isenabled())
junk = [[i] * 10 for i in range(200)]
print(gc.isenabled(), len(junk))
gc.enable()
print(gc.isenabled(), gc.collect())
free, used = gc.mem_free(), gc.mem_alloc()
print(type(free).__name__, type(used).__name__, free > 0, used > 0)
junk = None
gc.collect()
print(gc.mem_alloc() < used + 4096)
names = ['EPERM', 'ENOENT', 'EIO', 'EBADF', 'EAGAIN', 'ENOMEM', 'EACCES', 'ENODEV', 'EISDIR', 'EINVAL', 'ENOSPC',
         'EROFS', 'EOPNOTSUPP', 'EADDRINUSE', 'EEXIST', 'EALREADY', 'ECONNABORTED', 'ECONNRESET', 'ENOBUFS',
         'ENOTCONN', 'ETIMEDOUT', 'ECONNREFUSED', 'EHOSTUNREACH', 'EINPROGRESS']
print([getattr(errno, n) for n in names])
print(len(errno.errorcode), all(errno.errorcode[getattr(errno, n)] == n for n in names))
for n in [1, 2, 5, 7, 11, 13, 17, 19, 22, 28, 30, 95, 128, 999, -1]:
    print(n, repr(str(OSError(n))), str(OSError(n, 'msg')), OSError(n).errno)
print(str(OSError('text')), str(OSError(2, 'a', 'b')), str(OSError()), repr(OSError(2)))
class MyOSError(OSError):
    pass
print(str(MyOSError(2)), OSError(errno.ENOENT).errno == 2)
try:
    raise OSError(errno.EIO)
except OSError as e:
    print('caught', e, e.args)
print(zarnic.const(5), zarnic.const('s'), zarnic.__name__)
