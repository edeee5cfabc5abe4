# The adapter without a remote device: enable, identity, name, and what it reports with no link.
import _bleio

a = _bleio.adapter
print(a.enabled, a.advertising, a.connected, a.connections)
addr = a.address
print(addr is a.address, addr.type, addr.address_bytes[5] >= 0xC0)
b = addr.address_bytes
print(a.name == "VELVANEIO%02x%02x" % (b[1], b[0]))
a.name = "n" * 40
print(a.name, len(a.name))
a.name = "a" + "\u00e9" * 14  # 29 bytes: cut before the character that would be split
print(a.name, len(a.name.encode()))
a.name = "board"
print(a.name)
try:
    a.address = addr
except NotImplementedError as e:
    print("NotImplementedError", e.args)
a.enabled = False
print(a.enabled, a.connections, a.connected)
a.enabled = True
print(a.enabled, a.name == "VELVANEIO%02x%02x" % (b[1], b[0]))
a.erase_bonding()
a.stop_advertising()
print(a.advertising)
