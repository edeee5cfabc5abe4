"""A remote Bluetooth LE device for the host board's simulated radio (standard library only).

The board listens on the UNIX socket given by its --radio flag; each connection is one remote
device. Frames both ways are [type u8][length u16 little-endian][payload]. A Peer says hello
with its address, scans (the board's advertising state), connects, answers the board's MTU
request, discovers, reads, writes, subscribes, receives notifications and pairs."""

import os
import queue
import socket
import struct
import threading
import time

HELLO, CONNECT, DISCONNECT, ATT, CREDITS, PAIR_REQ, PAIR_FAIL, ENCRYPT, SCAN, ACCEPT, ADV_REPORT = range(1, 12)
ADV, CONNECT_RSP, DISCONNECTED, SEC_REQ, PAIRED, ENCRYPTED, CONNECT_IND = 0x81, 0x82, 0x83, 0x86, 0x88, 0x89, 0x8A

ATT_ERROR, ATT_NOTIFY, ATT_MTU_REQ = 0x01, 0x1B, 0x02


class PeerError(AssertionError):
    pass


class AttError(PeerError):
    def __init__(self, opcode, handle, code):
        super().__init__("ATT error 0x%02x on handle %d (request 0x%02x)" % (code, handle, opcode))
        self.opcode, self.handle, self.code = opcode, handle, code


class Peer:
    def __init__(self, path, address=b"\x11\x22\x33\x44\x55\x66", random=False, connectable=False,
                 mtu=247, timeout=10.0):
        self.address = bytes(address)
        self.mtu = mtu
        self.timeout = timeout
        self.accept_connections = True
        self.answer_security = True  # answer a security request with a pair request
        self.events = queue.Queue()
        self.responses = queue.Queue()
        self.notifications = queue.Queue()
        self.closed = False
        self.gatt = None  # a GattServer: this device answers the board's GATT requests
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline:
                    raise PeerError("no radio socket at %s" % path)
                time.sleep(0.02)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._reader, daemon=True)
        self.thread.start()
        self.send(HELLO, self.address + bytes([1 if random else 0, 1 if connectable else 0]))

    # ---- frames ----

    def send(self, kind, payload=b""):
        with self.lock:
            self.sock.sendall(struct.pack("<BH", kind, len(payload)) + bytes(payload))

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _reader(self):
        try:
            while True:
                kind, length = struct.unpack("<BH", self._read(3))
                payload = self._read(length)
                if kind == ATT:
                    self._att(payload)
                elif kind == SEC_REQ and self.answer_security:
                    self.send(PAIR_REQ, b"\x01")
                    self.events.put((kind, payload))
                elif kind == CONNECT_IND:
                    self.send(ACCEPT, b"\x01" if self.accept_connections else b"\x00")
                    self.events.put((kind, payload))
                else:
                    self.events.put((kind, payload))
        except (EOFError, OSError):
            self.closed = True
            self.events.put((None, b""))

    def _att(self, pdu):
        if self.gatt is not None and pdu[:1] and pdu[0] in GattServer.REQUESTS:
            rsp = self.gatt.answer(pdu, self.mtu)
            if rsp is not None:
                self.send(ATT, rsp)
            return
        if pdu[:1] == bytes([ATT_MTU_REQ]):
            self.send(ATT, struct.pack("<BH", 0x03, self.mtu))
            self.events.put(("mtu", pdu[1:3]))
        elif pdu[:1] == bytes([ATT_NOTIFY]):
            self.notifications.put((struct.unpack_from("<H", pdu, 1)[0], pdu[3:]))
        else:
            self.responses.put(pdu)

    def event(self, kind, timeout=None):
        """The payload of the next event of that kind (others before it are dropped)."""
        deadline = time.time() + (timeout or self.timeout)
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise PeerError("no event 0x%s" % (kind if isinstance(kind, str) else "%02x" % kind))
            try:
                k, payload = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if k == kind:
                return payload
            if k is None:
                raise PeerError("the board closed the radio connection")

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # ---- advertising and links ----

    def scan(self, timeout=None):
        """The board's advertising state as a dict (on, options, interval_min/max, tx_power,
        address, address_type, data, scan_response)."""
        self.send(SCAN)
        return parse_adv(self.event(ADV, timeout))

    def wait_advertising(self, on=True, timeout=None):
        deadline = time.time() + (timeout or self.timeout)
        while time.time() < deadline:
            adv = self.scan()
            if adv["on"] == on:
                return adv
            time.sleep(0.02)
        raise PeerError("advertising never became %s" % on)

    def advertise(self, data, rssi=-50, connectable=True, scan_response=False):
        """One advertisement (or scan response) of this device, heard by the board while it scans."""
        props = (0x01 if connectable else 0) | (0x08 if scan_response else 0)
        self.send(ADV_REPORT, struct.pack("<bB", rssi, props) + bytes(data))

    def connect(self):
        """0 when connected, else the board's reason."""
        self.send(CONNECT)
        return self.event(CONNECT_RSP)[0]

    def disconnect(self, reason=0x13):
        self.send(DISCONNECT, bytes([reason]))

    def set_credits(self, n):
        """Transmit buffers the board may use for notifications (0xFFFF: no limit); returns once
        the board has taken the change."""
        self.send(CREDITS, struct.pack("<H", n))
        self.scan()

    # ---- ATT ----

    def request(self, pdu, timeout=None):
        """Sends one request PDU and returns the response; an error response raises AttError."""
        self.send(ATT, pdu)
        try:
            rsp = self.responses.get(timeout=timeout or self.timeout)
        except queue.Empty:
            raise PeerError("no ATT response to %r" % bytes(pdu))
        if rsp[0] == ATT_ERROR:
            raise AttError(rsp[1], struct.unpack_from("<H", rsp, 2)[0], rsp[4])
        return rsp

    def exchange_mtu(self, mtu):
        return struct.unpack_from("<H", self.request(struct.pack("<BH", 0x02, mtu)), 1)[0]

    def _walk(self, start, end, pdu, items):
        """Repeats a discovery request from start until the board answers "attribute not found";
        items(rsp) gives the entries of one response and the handle to go on from."""
        found = []
        while start <= end:
            try:
                rsp = self.request(pdu(start, end))
            except AttError as e:
                if e.code == 0x0A:
                    break
                raise
            entries, last = items(rsp)
            found += entries
            start = last + 1
        return found

    def services(self):
        """[(start, end, uuid bytes little-endian)] of the primary services."""
        def items(rsp):
            size = rsp[1]
            got = [struct.unpack_from("<HH", rsp, i) + (rsp[i + 4:i + size],) for i in range(2, len(rsp), size)]
            return got, got[-1][1]
        return self._walk(1, 0xFFFF, lambda s, e: struct.pack("<BHHH", 0x10, s, e, 0x2800), items)

    def characteristics(self, start, end):
        """[(declaration handle, properties, value handle, uuid bytes)] in a handle range."""
        def items(rsp):
            size = rsp[1]
            got = [struct.unpack_from("<HBH", rsp, i) + (rsp[i + 5:i + size],) for i in range(2, len(rsp), size)]
            return got, got[-1][0]
        return self._walk(start, end, lambda s, e: struct.pack("<BHHH", 0x08, s, e, 0x2803), items)

    def descriptors(self, start, end):
        """[(handle, uuid bytes)] from find information."""
        def items(rsp):
            item = 4 if rsp[1] == 1 else 18
            got = [(struct.unpack_from("<H", rsp, i)[0], rsp[i + 2:i + item]) for i in range(2, len(rsp), item)]
            return got, got[-1][0]
        return self._walk(start, end, lambda s, e: struct.pack("<BHH", 0x04, s, e), items)

    def read(self, handle, offset=None):
        if offset is None:
            return self.request(struct.pack("<BH", 0x0A, handle))[1:]
        return self.request(struct.pack("<BHH", 0x0C, handle, offset))[1:]

    def write(self, handle, data):
        self.request(struct.pack("<BH", 0x12, handle) + bytes(data))

    def write_command(self, handle, data):
        self.send(ATT, struct.pack("<BH", 0x52, handle) + bytes(data))

    def subscribe(self, cccd_handle, value=1):
        self.write(cccd_handle, struct.pack("<H", value))

    def notification(self, timeout=None):
        """(handle, value) of the next notification."""
        try:
            return self.notifications.get(timeout=timeout or self.timeout)
        except queue.Empty:
            raise PeerError("no notification")

    # ---- pairing ----

    def pair(self, bond=True):
        """("ok", bonded, key) or ("fail", reason, text)."""
        self.send(PAIR_REQ, bytes([1 if bond else 0]))
        return self.pairing_result()

    def pairing_result(self, timeout=None):
        deadline = time.time() + (timeout or self.timeout)
        while time.time() < deadline:
            try:
                k, payload = self.events.get(timeout=0.05)
            except queue.Empty:
                continue
            if k == PAIRED:
                return ("ok", bool(payload[0]), payload[1:17])
            if k == PAIR_FAIL:
                return ("fail", payload[0], payload[1:].decode())
            if k is None:
                raise PeerError("the board closed the radio connection")
        raise PeerError("no pairing result")

    def encrypt(self, key):
        """The security level reached with a stored key, or ("fail", reason, text)."""
        self.send(ENCRYPT, bytes(key))
        deadline = time.time() + self.timeout
        while time.time() < deadline:
            try:
                k, payload = self.events.get(timeout=0.05)
            except queue.Empty:
                continue
            if k == ENCRYPTED:
                return payload[0]
            if k == PAIR_FAIL:
                return ("fail", payload[0], payload[1:].decode())
        raise PeerError("no encryption result")


class GattServer:
    """The attribute table of a remote device acting as a peripheral; answers the board's
    discovery, read and write requests. Handles count from 1 in the order things are added."""
    REQUESTS = (0x04, 0x08, 0x0A, 0x10, 0x12, 0x52)

    def __init__(self):
        self.attrs = []  # [handle, type (bytes), value (bytearray)]
        self.writes = queue.Queue()  # (handle, value) of every write

    def _add(self, type_uuid, value):
        self.attrs.append([len(self.attrs) + 1, bytes(type_uuid), bytearray(value)])
        return len(self.attrs)

    def service(self, uuid):
        return self._add(b"\x00\x28", uuid)

    def characteristic(self, uuid, props, value=b"", cccd=False):
        """The value handle; props are GATT property bits (0x02 read, 0x04 write without response,
        0x08 write, 0x10 notify)."""
        decl = len(self.attrs) + 1
        handle = decl + 1
        self._add(b"\x03\x28", struct.pack("<BH", props, handle) + bytes(uuid))
        self._add(uuid, value)
        if cccd:
            self._add(b"\x02\x29", b"\x00\x00")
        return handle

    def _end_of_service(self, i):
        for j in range(i + 1, len(self.attrs)):
            if self.attrs[j][1] == b"\x00\x28":
                return self.attrs[j - 1][0]
        return self.attrs[-1][0]

    @staticmethod
    def _error(op, handle, code):
        return struct.pack("<BBHB", ATT_ERROR, op, handle, code)

    def answer(self, pdu, mtu):
        op = pdu[0]
        if op in (0x10, 0x08, 0x04):
            start, end = struct.unpack_from("<HH", pdu, 1)
            out, size = bytearray(), None
            for i, (h, t, v) in enumerate(self.attrs):
                if not start <= h <= end:
                    continue
                if op == 0x10 and t == b"\x00\x28":
                    item = struct.pack("<HH", h, self._end_of_service(i)) + bytes(v)
                elif op == 0x08 and t == pdu[5:]:
                    item = struct.pack("<H", h) + bytes(v)
                elif op == 0x04:
                    item = struct.pack("<H", h) + t
                else:
                    continue
                if size is None:
                    size = len(item)
                if len(item) != size or 2 + len(out) + size > mtu:
                    break
                out += item
            if size is None:
                return self._error(op, start, 0x0A)
            fmt = (1 if size == 4 else 2) if op == 0x04 else size
            return bytes([op + 1, fmt]) + bytes(out)
        handle = struct.unpack_from("<H", pdu, 1)[0]
        if not 1 <= handle <= len(self.attrs):
            return None if op == 0x52 else self._error(op, handle, 0x01)
        attr = self.attrs[handle - 1]
        if op == 0x0A:
            return b"\x0b" + bytes(attr[2][:mtu - 1])
        attr[2][:] = pdu[3:]
        self.writes.put((handle, bytes(pdu[3:])))
        return None if op == 0x52 else b"\x13"

    def notify(self, peer, handle, value):
        peer.send(ATT, struct.pack("<BH", ATT_NOTIFY, handle) + bytes(value))


def parse_adv(p):
    on, options, imin, imax, power = struct.unpack_from("<BIHHb", p, 0)
    address, atype = p[10:16], p[16]
    adl = p[17]
    data = p[18:18 + adl]
    sdl = p[18 + adl]
    return {"on": bool(on), "options": options, "interval_min": imin, "interval_max": imax, "tx_power": power,
            "address": address, "address_type": atype, "data": bytes(data),
            "scan_response": bytes(p[19 + adl:19 + adl + sdl])}
