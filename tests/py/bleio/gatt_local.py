# The local GATT database from Python: services, characteristics, descriptors, their checks and
# printing, and packet buffers without a link.
import _bleio
from _bleio import Attribute, Characteristic, Descriptor, PacketBuffer, Service, UUID


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)


P = Characteristic
s = Service(UUID(0x180F))
print(s, s.uuid, s.remote, s.secondary, s.characteristics)
c = P.add_to_service(s, UUID(0x2A19), properties=P.READ | P.NOTIFY, max_length=4, initial_value=b"ab",
                     user_description="battery")
print(c, c.properties, c.uuid, c.value, c.descriptors, c.descriptors[0].value, c.descriptors[0].characteristic is c)
print(s.characteristics == (c,))
c.value = b"wxyz12"
print(c.value)
z = P.add_to_service(s, UUID(0x2A1A), max_length=0, fixed_length=True)
print(z.value)
f = P.add_to_service(s, UUID(0x2A1B), max_length=3, fixed_length=True, initial_value=b"abc")
print(f.value)
f2 = P.add_to_service(s, UUID(0x2A1C), max_length=3, fixed_length=True)
print(f2.value)
secondary = Service(UUID("5c3a0004-5665-6c76-616e-65426f617264"), secondary=True)
print(secondary, secondary.secondary)
print(Attribute.NO_ACCESS, Attribute.OPEN, Attribute.ENCRYPT_NO_MITM, Attribute.ENCRYPT_WITH_MITM,
      Attribute.LESC_ENCRYPT_WITH_MITM, Attribute.SIGNED_NO_MITM, Attribute.SIGNED_WITH_MITM)
print(P.BROADCAST, P.INDICATE, P.NOTIFY, P.READ, P.WRITE, P.WRITE_NO_RESPONSE)
# Six characteristics with notify and a description need more than the first 16 entries.
many = Service(UUID(0x1234))
chars = [P.add_to_service(many, UUID(0x2000 + i), properties=P.NOTIFY | P.READ, user_description="d%d" % i)
         for i in range(6)]
print(len(many.characteristics), [ch.value for ch in chars[:2]])
d = Descriptor.add_to_characteristic(c, UUID(0x2904), max_length=4, initial_value=b"\x01")
print(d, d.uuid, d.value, len(c.descriptors))
d.value = b"123456"
print(d.value)

err(lambda: Service(0x180F))
err(lambda: P.add_to_service(c, UUID(1)))
err(lambda: P.add_to_service(s, 5))
err(lambda: P.add_to_service(s, UUID(1), properties=64))
err(lambda: P.add_to_service(s, UUID(1), read_perm=5))
err(lambda: P.add_to_service(s, UUID(1), write_perm=0x13))
err(lambda: P.add_to_service(s, UUID(1), max_length=-1))
err(lambda: P.add_to_service(s, UUID(1), max_length=2, initial_value=b"abc"))
err(lambda: P.add_to_service(s, UUID(1), max_length=3, fixed_length=True, initial_value=b"ab"))
err(lambda: P.add_to_service(s, UUID(1), initial_value=5))
err(lambda: P.add_to_service(s, UUID(1), user_description=5))
err(lambda: Descriptor.add_to_characteristic(s, UUID(1)))
err(lambda: Descriptor.add_to_characteristic(c, UUID(1), read_perm=3))

# Packet buffers with no link yet.
n = P.add_to_service(s, UUID(0x2A20), properties=P.NOTIFY | P.WRITE, max_length=20)
pb = PacketBuffer(n, buffer_size=2)
print(pb.incoming_packet_length, pb.readinto(bytearray(20)), pb.write(b"abc"))
err(lambda: pb.outgoing_packet_length)
r = P.add_to_service(s, UUID(0x2A21), properties=P.READ, max_length=8)
rb = PacketBuffer(r, buffer_size=1, max_packet_size=4)
print(rb.outgoing_packet_length, rb.incoming_packet_length)
err(lambda: rb.write(b"x"))
err(lambda: PacketBuffer(s, buffer_size=1))
err(lambda: PacketBuffer(n, buffer_size=0))
err(lambda: PacketBuffer(n, buffer_size=1, max_packet_size=0))
err(lambda: PacketBuffer(n))
pb.deinit()
pb.deinit()
err(lambda: pb.readinto(bytearray(4)))
err(lambda: pb.write(b"x"))
c.deinit()
c.deinit()
err(lambda: c.value)
err(lambda: c.properties)
s.deinit()
print("done")
