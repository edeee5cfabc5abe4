# I2CDevice and SPIDevice reach their bus only through its Python methods: any object with the
# busio method names works, and the calls it sees show which keywords are passed.
from plenwick_bus_device.i2c_device import I2CDevice
from plenwick_bus_device.spi_device import SPIDevice


class Bus:
    def __init__(self, refusals=0, present=(0x40,)):
        self.calls = []
        self.refusals = refusals
        self.present = present

    def try_lock(self):
        self.calls.append('try_lock')
        if self.refusals:
            self.refusals -= 1
            return False
        return True

    def unlock(self):
        self.calls.append('unlock')

    def probe(self, address):
        self.calls.append(('probe', address))
        return address in self.present

    def readfrom_into(self, address, buffer, **kw):
        self.calls.append(('readfrom_into', address, len(buffer), sorted(kw.items())))

    def writeto(self, address, buffer, **kw):
        self.calls.append(('writeto', address, bytes(buffer), sorted(kw.items())))

    def writeto_then_readfrom(self, address, out_buffer, in_buffer, **kw):
        self.calls.append(('writeto_then_readfrom', address, sorted(kw.items())))

    def configure(self, **kw):
        self.calls.append(('configure', sorted(kw.items())))

    def write(self, buffer):
        self.calls.append(('write', bytes(buffer), type(buffer).__name__))


bus = Bus(refusals=2)
dev = I2CDevice(bus, 0x140)
print(bus.calls)
bus.calls.clear()
with dev as d:
    print(d is dev)
    dev.readinto(bytearray(4))
    dev.readinto(bytearray(4), start=1, end=3)
    dev.write(b'ab', end=-1)
    dev.write_then_readinto(b'x', bytearray(2))
    dev.write_then_readinto(b'x', bytearray(2), out_end=1, in_start=1, in_end=2)
for c in bus.calls:
    print(c)
try:
    I2CDevice(Bus(), 0x41)
except ValueError as e:
    print(e)
print(type(I2CDevice(Bus(), 0x41, probe=False)).__name__)

spi = Bus(refusals=1)
sdev = SPIDevice(spi, None, baudrate=250000, polarity=1, phase=0, extra_clocks=17)
with sdev as s:
    print(s is spi)
for c in spi.calls:
    print(c)
try:
    SPIDevice(spi, 5)
except TypeError as e:
    print(e)
