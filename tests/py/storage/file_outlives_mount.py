# A file left open on a volume that is unmounted and dropped: the file keeps the volume alive, so
# writing to it or closing it later stays safe, however much the heap is reused meanwhile.
import gc, os, storage
class RAMBlockDev:
    def __init__(self, blocks):
        self.data = {}
        self.blocks = blocks
    def readblocks(self, n, buf):
        for j in range(len(buf) // 512):
            b = self.data.get(n + j)
            buf[j * 512:(j + 1) * 512] = b if b else bytes(512)
    def writeblocks(self, n, buf):
        for j in range(len(buf) // 512):
            self.data[n + j] = bytes(buf[j * 512:(j + 1) * 512])
    def ioctl(self, op, arg):
        if op == 4:
            return self.blocks
        if op == 5:
            return 512
def open_and_drop():
    dev = RAMBlockDev(256)
    storage.VfsFat.mkfs(dev)
    vfs = storage.VfsFat(dev)
    storage.mount(vfs, '/sd')
    f = open('/sd/left.txt', 'w')
    f.write('x' * 100)
    storage.umount('/sd')
    return f
f = open_and_drop()
for _ in range(4):
    gc.collect()
    junk = [bytearray(b'\xa5' * 700) for _ in range(30)]
    del junk
try:
    f.write('more')
    print('write ok')
except OSError as e:
    print('write', e.errno)
try:
    f.close()
    print('closed')
except OSError as e:
    print('close', e.errno)
print(os.listdir('/sd'))
