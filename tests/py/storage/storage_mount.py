# storage: VfsFat over a block device written in Python, mounting at /sd, the mount rules,
# remounting the internal drive read-only, the label, and the USB functions.
import os, storage
class RAMBlockDev:
    # Sparse: only written blocks are kept.
    def __init__(self, blocks):
        self.data = {}
        self.blocks = blocks
    def readblocks(self, n, buf):
        for j in range(len(buf) // 512):
            b = self.data.get(n + j)
            for i in range(512):
                buf[j * 512 + i] = b[i] if b else 0
    def writeblocks(self, n, buf):
        for j in range(len(buf) // 512):
            self.data[n + j] = bytes(buf[j * 512:(j + 1) * 512])
    def ioctl(self, op, arg):
        if op == 4:
            return self.blocks
        if op == 5:
            return 512
bd = RAMBlockDev(256)
vfs = storage.VfsFat(bd)
try:
    vfs.mount(False, False)
except OSError as e:
    print('blank mount', e.errno)
try:
    storage.mount(vfs, '/nodir')
except RuntimeError as e:
    print(e)
vfs.mount(False, True)
storage.mount(vfs, '/sd')
print(os.listdir('/sd'))
with open('/sd/card.txt', 'w') as f:
    f.write('on the card')
print(os.listdir('/sd'), open('/sd/card.txt').read())
print(storage.getmount('/sd') is vfs)
try:
    os.mkdir('/sd')
except OSError as e:
    print('mkdir /sd', e.errno)
try:
    os.rename('/code.py', '/sd/code.py')
except OSError as e:
    print('rename across', e.errno)
try:
    storage.mount(vfs, '/')
except OSError as e:
    print('mount /', e.errno)
os.mkdir('/sd/inner')
try:
    storage.mount(storage.VfsFat(RAMBlockDev(256)), '/sd/inner')
except OSError as e:
    print('mount inner', e.errno)
print(os.statvfs('/sd')[2])
storage.umount('/sd')
print(os.listdir('/sd'))
try:
    storage.umount('/sd')
except OSError as e:
    print('umount again', e.errno)

drive = storage.getmount('/')
print(drive.readonly, drive.label)
storage.remount('/', True)
print(drive.readonly)
try:
    open('/ro.txt', 'w')
except OSError as e:
    print('read-only', e.errno)
try:
    drive.label = 'NEW'
except OSError as e:
    print('label', e.errno)
storage.remount('/', readonly=False)
drive.label = 'RENAMED'
print(drive.readonly, drive.label)
with open('/rw.txt', 'w') as f:
    f.write('writable again')
print(open('/rw.txt').read())
try:
    storage.remount('/lib')
except OSError as e:
    print('remount /lib', e.errno)
for fn in (storage.enable_usb_drive, storage.disable_usb_drive):
    try:
        fn()
    except RuntimeError as e:
        print(e)
try:
    storage.mount(42, '/sd')
except TypeError as e:
    print(e)
try:
    storage.erase_filesystem(extended=True)
except NotImplementedError as e:
    print(e)
# The old block-device protocol (count and sync instead of ioctl), mounted read-only.
class OldDev:
    def __init__(self, inner):
        self.inner = inner
        self.synced = 0
    def readblocks(self, n, buf):
        self.inner.readblocks(n, buf)
    def writeblocks(self, n, buf):
        self.inner.writeblocks(n, buf)
    def count(self):
        return self.inner.blocks
    def sync(self):
        self.synced += 1
old = OldDev(bd)
card = storage.VfsFat(old)
storage.mount(card, '/sd', readonly=True)
print(open('/sd/card.txt').read(), card.readonly)
try:
    open('/sd/new.txt', 'w')
except OSError as e:
    print('card read-only', e.errno)
print(storage.getmount('/sd') is card)
storage.umount(card)
print(os.listdir('/sd'))
# A device that fails: a positive answer from readblocks, or an exception inside it, is a disk
# error for the FAT layer (EIO), never an exception thrown through it.
class BadAnswer:
    def readblocks(self, n, buf):
        return 1
    def ioctl(self, op, arg):
        return 64 if op == 4 else None
class Raising(BadAnswer):
    def readblocks(self, n, buf):
        raise ValueError('device broke')
for dev in (BadAnswer(), Raising()):
    try:
        storage.VfsFat(dev)
    except OSError as e:
        print(type(dev).__name__, 'OSError', e.errno)
try:
    storage.VfsFat()
except TypeError:
    print('TypeError')
class NoRead:
    pass
try:
    storage.VfsFat(NoRead())
except AttributeError:
    print('AttributeError')
# VfsFat.mkfs formats a device; a VfsFat over it then mounts without formatting.
dev2 = RAMBlockDev(300)
storage.VfsFat.mkfs(dev2)
fs2 = storage.VfsFat(dev2)
fs2.mount(False, False)
fs2.mkdir('/x')
print(list(fs2.ilistdir('/')), fs2.stat('/x')[0], fs2.getcwd())
fs2.chdir('/x')
print(fs2.getcwd())
# With a card at /sd, a path that only begins with the letters "sd" stays on the drive.
storage.mount(fs2, '/sd')
with open('/sdx.txt', 'w') as f:
    f.write('drive')
with open('/sd/y.txt', 'w') as f:
    f.write('card')
print(sorted(os.listdir('/sd')), 'sdx.txt' in os.listdir('/'), [n for n, *_ in fs2.ilistdir('/')])
os.chdir('/sd/x')
print(os.getcwd(), os.listdir(), os.listdir('..'))
storage.umount('/sd')
print(os.getcwd(), sorted(os.listdir('/sd')))
