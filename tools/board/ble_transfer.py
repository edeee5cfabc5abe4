"""A host of the board's Bluetooth workflow over the simulated radio (standard library only):
finds the serial and file-transfer services, pairs, types on the serial console and speaks the
file-transfer protocol (commands sent as write commands in packets of at most MTU - 3 bytes,
replies read from the notification stream by their length fields)."""

import queue
import struct
import time

from ble_peer import Peer, PeerError



def workflow_uuid(base_hex, short):
    """The 16 stored bytes (least significant first) of a 16-bit id on a 128-bit base."""
    b = bytearray(bytes.fromhex(base_hex.replace("-", ""))[::-1])
    b[12], b[13] = short & 0xFF, short >> 8
    return bytes(b)


SERIAL = "5C3A0000-5665-6C76-616E-65426F617264"
TRANSFER = "5C3A0000-4669-6C65-5472-616E73666572"
RX, TX, SERIAL_VERSION, GUARD = (workflow_uuid(SERIAL, n) for n in (0x0002, 0x0003, 0x0100, 0x0005))
FT_VERSION, FT_TRANSFER = workflow_uuid(TRANSFER, 0x0100), workflow_uuid(TRANSFER, 0x0200)

OK, ERROR, NO_FILE, PROTOCOL, READ_ONLY = 1, 2, 3, 4, 5


class WorkflowHost:
    def __init__(self, peer):
        self.peer = peer
        self.handles = {}
        for start, end, _ in peer.services():
            for _decl, _props, value, uuid in peer.characteristics(start, end):
                self.handles[bytes(uuid)] = value
        self.stream = {}  # value handle -> bytes received
        self.sizes = {}  # value handle -> the length of each notification

    def handle(self, uuid):
        return self.handles[uuid]

    def subscribe(self, uuid):
        self.peer.subscribe(self.handle(uuid) + 1)

    # ---- notifications as byte streams ----

    def _pump(self, timeout):
        try:
            h, v = self.peer.notifications.get(timeout=timeout)
        except queue.Empty:
            return False
        self.stream[h] = self.stream.get(h, b"") + v
        self.sizes.setdefault(h, []).append(len(v))
        return True

    def take(self, uuid, n, timeout=5.0):
        h = self.handle(uuid)
        deadline = time.time() + timeout
        while len(self.stream.get(h, b"")) < n:
            if time.time() > deadline:
                raise PeerError("wanted %d bytes, have %r" % (n, self.stream.get(h, b"")))
            self._pump(0.05)
        data, self.stream[h] = self.stream[h][:n], self.stream[h][n:]
        return data

    def quiet(self, uuid, wait=0.3):
        """Whatever arrives on the stream within wait seconds."""
        end = time.time() + wait
        while time.time() < end:
            self._pump(0.05)
        h = self.handle(uuid)
        data, self.stream[h] = self.stream.get(h, b""), b""
        return data

    def console_until(self, text, timeout=5.0):
        h = self.handle(TX)
        deadline = time.time() + timeout
        while text not in self.stream.get(h, b""):
            if time.time() > deadline:
                raise PeerError("no %r on the console; got %r" % (text, self.stream.get(h, b"")))
            self._pump(0.05)
        i = self.stream[h].index(text) + len(text)
        data, self.stream[h] = self.stream[h][:i], self.stream[h][i:]
        return data

    def type(self, text):
        self.peer.write(self.handle(RX), text.encode() if isinstance(text, str) else text)

    # ---- file transfer ----

    def send(self, data, gap=0.01):
        """One command, in packets of at most MTU - 3 bytes, a connection interval apart (the
        board keeps room for only one long packet while it works)."""
        h = self.handle(FT_TRANSFER)
        room = self.peer.mtu - 3
        for i in range(0, len(data), room):
            if i:
                time.sleep(gap)
            self.peer.write_command(h, data[i:i + room])

    def reply(self, n):
        return self.take(FT_TRANSFER, n)

    def read_data(self):
        """(status, chunk_offset, total_length, data) of one READ_DATA."""
        cmd, status, _, offset, total, size = struct.unpack("<BBHIII", self.reply(16))
        assert cmd == 0x11, cmd
        return status, offset, total, self.reply(size) if size else b""

    def read(self, path, chunk_offset=0, chunk_size=512):
        p = path.encode()
        self.send(struct.pack("<BBHII", 0x10, 0, len(p), chunk_offset, chunk_size) + p)
        return self.read_data()

    def read_pacing(self, chunk_offset, chunk_size):
        self.send(struct.pack("<BBHII", 0x12, OK, 0, chunk_offset, chunk_size))
        return self.read_data()

    def write_pacing(self):
        """(status, offset, truncated_time, free_space)."""
        cmd, status, _, offset, t, free = struct.unpack("<BBHIQI", self.reply(20))
        assert cmd == 0x21, cmd
        return status, offset, t, free

    def write_start(self, path, total, offset=0, mtime_ns=0):
        p = path.encode()
        self.send(struct.pack("<BBHIQI", 0x20, 0, len(p), offset, mtime_ns, total) + p)
        return self.write_pacing()

    def write_data(self, offset, data):
        self.send(struct.pack("<BBHII", 0x22, OK, 0, offset, len(data)) + data)
        return self.write_pacing()

    def write_file(self, path, data, mtime_ns=0):
        """Writes a whole file as the board paces it; the list of pacing replies."""
        replies = [self.write_start(path, len(data), 0, mtime_ns)]
        status, offset, _, free = replies[-1]
        while status == OK and free:
            replies.append(self.write_data(offset, data[offset:offset + free]))
            status, offset, _, free = replies[-1]
        return replies

    def delete(self, path):
        p = path.encode()
        self.send(struct.pack("<BBH", 0x30, 0, len(p)) + p)
        return self.reply(2)

    def mkdir(self, path, mtime_ns=0):
        p = path.encode()
        self.send(struct.pack("<BBHIQ", 0x40, 0, len(p), 0, mtime_ns) + p)
        cmd, status, _, _, t = struct.unpack("<BBHIQ", self.reply(16))
        assert cmd == 0x41, cmd
        return status, t

    def move(self, old, new):
        o, n = old.encode(), new.encode()
        self.send(struct.pack("<BBHH", 0x60, 0, len(o), len(n)) + o + b" " + n)
        return self.reply(2)

    def listdir(self, path):
        """[(status, number, count, flags, time_ns, size, name)] up to the final record."""
        p = path.encode()
        self.send(struct.pack("<BBH", 0x50, 0, len(p)) + p)
        out = []
        while True:
            cmd, status, plen, number, count, flags, t, size = struct.unpack("<BBHIIIQI", self.reply(28))
            assert cmd == 0x51, cmd
            name = self.reply(plen).decode() if plen else ""
            out.append((status, number, count, flags, t, size, name))
            if status != OK or number >= count:
                return out
