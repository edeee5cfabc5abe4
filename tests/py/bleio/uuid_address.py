# UUID and Address values, printing, hashing, packing and their errors.
from _bleio import UUID, Address
import _bleio


def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, e)


u = UUID(0x180F)
print(u, u.uuid16, u.size, hash(u))
buf = bytearray(4)
u.pack_into(buf, offset=2)
print(buf)
err(lambda: u.uuid128)
err(lambda: u.pack_into(bytearray(1)))
err(lambda: u.pack_into(bytearray(4), offset=5))

s = UUID("5C3A0001-5665-6C76-616E-65426F617264")
print(s, hex(s.uuid16), s.size, hex(s.uuid128[0]), s.uuid128.hex())
big = bytearray(16)
s.pack_into(big)
print(big == s.uuid128)
raw = UUID(s.uuid128)
print(raw == s, hash(raw) == hash(s), raw)
print(UUID(0x2A00) == UUID(0x2A00), UUID(0x2A00) == UUID(0x2A01), UUID(1) == 1)
for bad in (65536, -1, "5c3a0001-5665-6c76-616e-65426f61726", "5c3a0001x5665-6c76-616e-65426f617264",
            "5c3a0001-5665-6c76-616e-65426f61726g", b"x" * 15, 1.5, 2 ** 70):
    err(lambda: UUID(bad))

a = Address(b"\x01\x02\x03\x04\x05\x06")
print(a, a.type, a.address_bytes)
r = Address(bytearray(b"\xaa\xbb\xcc\xdd\xee\xff"), Address.RANDOM_STATIC)
print(r, r.type, r == a, r == Address(b"\xaa\xbb\xcc\xdd\xee\xff", address_type=1), a == u)
print(hash(a) == hash(Address(b"\x01\x02\x03\x04\x05\x06")), hash(a) != hash(Address(b"\x01\x02\x03\x04\x05\x06", 1)))
print(Address.PUBLIC, Address.RANDOM_STATIC, Address.RANDOM_PRIVATE_RESOLVABLE, Address.RANDOM_PRIVATE_NON_RESOLVABLE)
err(lambda: Address(b"\x01\x02\x03\x04\x05"))
err(lambda: Address(b"\x01\x02\x03\x04\x05\x06", 4))
err(lambda: Address(5))
err(lambda: _bleio.set_adapter(None))
err(lambda: _bleio.Adapter())
print(issubclass(_bleio.SecurityError, _bleio.BluetoothError), issubclass(_bleio.RoleError, _bleio.BluetoothError))
print(issubclass(_bleio.BluetoothError, Exception))
