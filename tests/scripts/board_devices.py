"""Test helpers for the simulated buses and devices: run a program at the board's raw REPL, turn a
rotary encoder wired to two GPIO lines, read the device traces of the test channel."""

import time

from velvane_board import CTRL_A, CTRL_B, CTRL_D, SLOW, Board, BoardError, DriveTestCase


class BoardAtRepl(DriveTestCase):
    """One board for the whole class, on a fresh drive, waiting at the friendly prompt."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prepare()
        cls.board = Board(cls.BUILD, cls.dir).start()
        to_repl(cls.board)

    @classmethod
    def prepare(cls):
        """Runs before the board starts (files beside the drive)."""

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()
        super().tearDownClass()


def to_repl(b):
    """From a finished boot (the program done) to the friendly prompt."""
    b.expect("Press any key to enter the REPL", timeout=20)
    b.write("\r")
    b.expect(">>> ")


def _read_byte(b, timeout=20):
    """The next byte from the board (the mark moves past it)."""
    deadline = time.time() + timeout * SLOW
    while len(b.out) <= b.mark:
        if time.time() > deadline:
            raise BoardError("no byte from the board")
        b._pump(deadline - time.time())
    b.mark += 1
    return b.out[b.mark - 1:b.mark]


def raw_start(b, code, timeout=20):
    """Starts code at the raw REPL in raw-paste mode, keeping to its flow-control window (entered
    from the friendly prompt); the program's output follows (raw_finish collects it)."""
    b.write(CTRL_A)
    b.expect("raw REPL; CTRL-B to exit\r\n>")
    b.write(b"\x05A\x01")
    head = b.expect(b"R\x01", timeout)
    if not head.endswith(b"R\x01"):
        raise BoardError("no raw-paste mode: %r" % head)
    window = _read_byte(b)[0] | _read_byte(b)[0] << 8
    remain = 0
    source = code.encode()
    pos = 0
    while pos < len(source):
        if remain == 0:
            if _read_byte(b) != b"\x01":
                raise BoardError("expected a flow-control byte")
            remain = window
        n = min(remain, len(source) - pos)
        b.write(source[pos:pos + n])
        pos += n
        remain -= n
    b.write(CTRL_D)
    while True:
        c = _read_byte(b, timeout)
        if c == b"\x04":
            break
        if c != b"\x01":
            raise BoardError("unexpected %r after the source" % c)


def raw_finish(b, timeout=20):
    """The rest of a program's output and its error text; back at the friendly prompt."""
    out = b.expect(b"\x04", timeout)[:-1].decode()
    err = b.expect(b"\x04", timeout)[:-1].decode()
    b.expect(">")
    b.write(CTRL_B)
    b.expect(">>> ")
    return out.replace("\r\n", "\n"), err.replace("\r\n", "\n")


def raw_exec(b, code, timeout=20):
    """Runs code at the raw REPL; returns (output, error text)."""
    raw_start(b, code, timeout)
    return raw_finish(b, timeout)


def run_ok(test, b, code):
    out, err = raw_exec(b, code)
    test.assertEqual(err, "", out)
    return out


def trace(b, device):
    """The entries of a device trace ("i2c", "spi", "sd"), cleared afterwards."""
    reply = b.control("%s trace clear" % device)
    return [e for e in reply.split() if e != "cut"]


# Quadrature states (A, B) of one detent clockwise, from the resting state with both lines high.
_CW = [(0, 1), (0, 0), (1, 0), (1, 1)]


def turn_encoder(b, pin_a, pin_b, detents, settle=0.01):
    """Turns an encoder whose lines rest high (pull-ups) by detents (negative: the other way),
    one line change at a time, as a mechanical encoder does: each change is left settle seconds
    for the firmware's edge interrupt, which reads both lines when it runs."""
    steps = _CW if detents >= 0 else [(a, bb) for (bb, a) in _CW]
    level = {0: "low", 1: "high"}
    state = (1, 1)
    for _ in range(abs(detents)):
        for a, bb in steps:
            if a != state[0]:
                b.control("gpio drive %s %s" % (pin_a, level[a]))
            if bb != state[1]:
                b.control("gpio drive %s %s" % (pin_b, level[bb]))
            time.sleep(settle)
            state = (a, bb)
    b.control("gpio drive %s release" % pin_a)
    b.control("gpio drive %s release" % pin_b)
