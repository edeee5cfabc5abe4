"""Test helper: runs the host board `velvane` on a flash image and talks to it as a user does,
over a pseudo-terminal (the console) and the board's control socket (reset, BOOT button, LED)."""

import os
import re
import select
import socket
import subprocess
import struct
import tempfile
import time
import unittest

CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"
# Scale for every timeout, for slow or heavily loaded machines.
SLOW = float(os.environ.get("VELVANE_TEST_SLOW", "1"))


class BoardError(AssertionError):
    pass


_TITLE = re.compile(rb"\x1b\]0;[^\x1b]*\x1b\\")
_LINE_CLEAR = b"\x1b[2K\x1b[0G"


def plain(data):
    """Console bytes as text without the status bar (terminal titles) and line clears."""
    return _TITLE.sub(b"", data).replace(_LINE_CLEAR, b"").decode("utf-8", "replace")


def titles(data):
    """The status bar texts (terminal titles) in console bytes."""
    return [m.group(0)[4:-2].decode("utf-8", "replace") for m in _TITLE.finditer(data)]


def volume_offset(image):
    """Byte offset of the FAT volume in a flash image: past a master boot record when the image
    holds one, else 0."""
    with open(image, "rb") as f:
        sector = f.read(512)
    if len(sector) == 512 and sector[510:512] == b"\x55\xaa" and sector[0] not in (0xEB, 0xE9):
        lba = struct.unpack_from("<I", sector, 0x1BE + 8)[0]
        return lba * 512
    return 0


class Board:
    def __init__(self, build_dir, workdir, flash="flash.img", radio=False):
        self.exe = os.path.abspath(os.path.join(build_dir, "velvane"))
        self.workdir = workdir
        self.flash = os.path.join(workdir, flash)
        self.control_path = os.path.join(workdir, "ctl.sock")
        # The simulated radio's socket (tools/board/ble_peer.py connects to it), when asked for.
        self.radio_path = os.path.join(workdir, "radio.sock") if radio else None
        self.proc = None
        self.fd = None
        self.out = b""  # everything received since start
        self.mark = 0  # where the next expect() starts looking

    # ---- lifetime ----

    def start(self):
        for path in (self.control_path, self.radio_path):
            if path is not None and os.path.exists(path):
                os.unlink(path)
        radio = ["--radio", self.radio_path] if self.radio_path else []
        with open(os.path.join(self.workdir, "printk.log"), "ab") as log:
            self.proc = subprocess.Popen(
                [self.exe, "--flash", self.flash, "--pty", "--control", self.control_path, "--printk-stderr"] + radio,
                cwd=self.workdir, stdout=subprocess.PIPE, stderr=log)
        name = self.proc.stdout.readline().decode().strip()
        if not name.startswith("/dev/"):
            raise BoardError("no pseudo-terminal from the board: %r" % name)
        self.fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
        deadline = time.time() + 10 * SLOW
        while not os.path.exists(self.control_path):
            if time.time() > deadline:
                raise BoardError("no control socket")
            time.sleep(0.01)
        return self

    def stop(self):
        if self.proc is None:
            return
        try:
            self.control("quit")
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10 * SLOW)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        self.proc.stdout.close()
        self.proc = None

    def __enter__(self):
        return self if self.proc is not None else self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- console ----

    def _pump(self, timeout):
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.out += data
        return bool(data)

    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        os.write(self.fd, data)

    def expect(self, pattern, timeout=10):
        """Waits until pattern (bytes or str) appears after the mark; moves the mark past it and
        returns the text between the old mark and the end of the match."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        deadline = time.time() + timeout * SLOW
        while True:
            i = self.out.find(pattern, self.mark)
            if i >= 0:
                text = self.out[self.mark:i + len(pattern)]
                self.mark = i + len(pattern)
                return text
            if time.time() > deadline:
                tail = self.out[self.mark:]
                raise BoardError("timed out waiting for %r; got after mark (%d bytes, the last 1500):\n%r"
                                 % (pattern, len(tail), tail[-1500:]))
            self._pump(deadline - time.time())

    def settle(self, quiet=0.3):
        """Reads until the console has been quiet for a while; returns what came after the mark
        (the mark moves to the end)."""
        while self._pump(quiet * SLOW):
            pass
        text = self.out[self.mark:]
        self.mark = len(self.out)
        return text

    def repl_exec(self, line, timeout=10):
        """Types one line at the friendly prompt and returns its output (without the echo)."""
        self.write(line + "\r")
        self.expect(line + "\r\n", timeout)
        return self.expect(">>> ", timeout)[:-4]

    # ---- control channel ----

    def control(self, command):
        # The socket's file appears at bind(), a moment before the board listens on it.
        deadline = time.time() + 5 * SLOW
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(10 * SLOW)
            try:
                s.connect(self.control_path)
                break
            except ConnectionRefusedError:
                s.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.01)
        s.sendall(command.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        s.close()
        reply = reply.decode().strip()
        if not reply.startswith("ok"):
            raise BoardError("control %r: %r" % (command, reply))
        return reply[2:].strip()

    def led_log(self):
        """[(uptime_ms, level), ...] of the most recent LED changes."""
        parts = self.control("led").split()[1:]
        return [tuple(int(x) for x in p.split(":")) for p in parts]


# ---- the drive, through the real FAT tools ----

def _img(image):
    return "%s@@%d" % (image, volume_offset(image))


def mtools(*args, check=True):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    r = subprocess.run(list(args), env=env, capture_output=True)
    if check and r.returncode != 0:
        raise BoardError("%s failed: %s" % (" ".join(args), r.stderr.decode()))
    return r.stdout


def drive_read(image, path):
    return mtools("mtype", "-i", _img(image), "::" + path)


def drive_write(image, path, data, workdir):
    if isinstance(data, str):
        data = data.encode()
    tmp = os.path.join(workdir, "upload.tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    mtools("mcopy", "-o", "-i", _img(image), tmp, "::" + path)
    os.unlink(tmp)


def drive_delete(image, path):
    mtools("mdel", "-i", _img(image), "::" + path, check=False)


def drive_list(image, path="/"):
    return mtools("mdir", "-b", "-i", _img(image), "::" + path).decode()


def new_drive(build_dir, workdir, settings="VELVANEIO_SAFE_MODE_DELAY = 0\nVELVANEIO_BLE_WORKFLOW = false\n"):
    """Boots a fresh board once so that it creates its drive, then writes settings.toml."""
    b = Board(build_dir, workdir).start()
    try:
        b.expect("Press any key to enter the REPL", timeout=20)
    finally:
        b.stop()
    image = b.flash
    if settings is not None:
        drive_write(image, "/settings.toml", settings, workdir)
    return image


class DriveTestCase(unittest.TestCase):
    """Tests that share one fresh drive, made in a temporary directory before the first of them;
    a subclass sets BUILD to the build directory."""
    BUILD = "build"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.image = new_drive(cls.BUILD, cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
