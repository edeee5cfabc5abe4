# The Bluetooth exceptions: their tree, their messages, and the module prefix in a traceback.
import _bleio

for cls in (_bleio.BluetoothError, _bleio.RoleError, _bleio.SecurityError):
    try:
        raise cls("failed %d" % 7)
    except _bleio.BluetoothError as e:
        print(type(e).__name__, e, e.args, repr(e))
raise _bleio.RoleError("not a central")
