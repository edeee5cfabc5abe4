"""Talks to the REPL of `zn-run` (no file argument) over a pseudo-terminal, as a host tool talks to
the board's serial console. Used by the test_repl_*.py system tests."""
import os
import pty
import select
import subprocess
import sys
import time
import tty

CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"
BANNER = b"Plenwick Velvane 10.4.0-alpha.2 on 2026-09-16; nRF54L15 DK with nrf54l05"
# Generous: ctest runs many tests in parallel on a loaded machine.
TIMEOUT = 20.0


def zn_run_path():
    if os.environ.get("ZN_RUN"):
        return os.environ["ZN_RUN"]
    if len(sys.argv) < 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    return os.path.join(sys.argv[1], "zn-run")


class ReplTimeout(AssertionError):
    pass


class Repl:
    def __init__(self, exe=None):
        exe = exe or zn_run_path()
        if not os.path.exists(exe):
            raise AssertionError("no REPL executable at %s" % exe)
        master, slave = pty.openpty()
        # Raw from the start: no echo or CR translation by the line discipline.
        tty.setraw(slave)
        self.proc = subprocess.Popen([exe], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                     close_fds=True)
        os.close(slave)
        self.fd = master
        self.buf = b""

    def send(self, data, pace=False):
        if pace:
            for i in range(len(data)):
                os.write(self.fd, data[i:i + 1])
                time.sleep(0.002)
        else:
            view = memoryview(data)
            while view:
                n = os.write(self.fd, view)
                view = view[n:]

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        r, _, _ = select.select([self.fd], [], [], left)
        if not r:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            raise AssertionError("the REPL closed the console; got so far: %r" % self.buf)
        self.buf += chunk
        return True

    def read_until(self, marker, timeout=TIMEOUT):
        """Everything up to and including the first occurrence of marker."""
        deadline = time.monotonic() + timeout
        while marker not in self.buf:
            if not self._fill(deadline):
                raise ReplTimeout("timed out waiting for %r; got %r" % (marker, self.buf))
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def read_exactly(self, n, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            if not self._fill(deadline):
                raise ReplTimeout("timed out waiting for %d bytes; got %r" % (n, self.buf))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_quiet(self, quiet=0.3, timeout=TIMEOUT):
        """Everything until the REPL has been silent for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            r, _, _ = select.select([self.fd], [], [], quiet)
            if not r or time.monotonic() > deadline:
                break
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the other side has closed the terminal
                chunk = b""
            if not chunk:
                break
            self.buf += chunk
        out, self.buf = self.buf, b""
        return out

    def expect_nothing_more(self, quiet=0.3):
        extra = self.read_quiet(quiet)
        assert extra == b"", "unexpected output %r" % extra

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the REPL did not end")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.fd)
        except OSError:
            pass


def run_tests(tests):
    """Runs each test function with a fresh REPL; reports every failure, exits 1 if any."""
    failed = 0
    for t in tests:
        repl = None
        try:
            repl = Repl()
            t(repl)
            print("ok   %s" % t.__name__)
        except Exception as e:  # noqa: BLE001 - every failure is reported
            failed += 1
            print("FAIL %s: %s" % (t.__name__, e))
        finally:
            if repl is not None:
                repl.close()
    sys.exit(1 if failed else 0)
