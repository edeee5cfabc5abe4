"""Raw REPL and raw paste on the console, byte for byte as a host tool sees them."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from repl_harness import CTRL_A, CTRL_B, CTRL_C, CTRL_D, run_tests  # noqa: E402

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n"
WINDOW = 128


def enter_raw(repl):
    repl.read_until(b">>> ")
    repl.send(CTRL_A)
    assert repl.read_until(b">") == b"\r\n" + RAW_BANNER + b">"


def test_raw_run_prints(repl):
    enter_raw(repl)
    repl.send(b"print(1)" + CTRL_D)
    assert repl.read_until(b">") == b"OK1\r\n\x04\x04>"
    # A multi-line program and a second run in the same session.
    repl.send(b"for i in range(3):\n    print(i * i)\n" + CTRL_D)
    assert repl.read_until(b">") == b"OK0\r\n1\r\n4\r\n\x04\x04>"


def test_raw_run_raises(repl):
    enter_raw(repl)
    repl.send(b"x = 1\nraise ValueError('boom')" + CTRL_D)
    expected = (b"OK\x04Traceback (most recent call last):\r\n"
                b"  File \"<stdin>\", line 2, in <module>\r\n"
                b"ValueError: boom\r\n\x04>")
    assert repl.read_until(b"\x04>") == expected
    # A syntax error arrives the same way, and the REPL goes on.
    repl.send(b"1 +" + CTRL_D)
    out = repl.read_until(b"\x04>")
    assert out.startswith(b"OK\x04") and b"SyntaxError" in out, out
    repl.send(b"print('still here')" + CTRL_D)
    assert repl.read_until(b">") == b"OKstill here\r\n\x04\x04>"


def test_raw_control_bytes(repl):
    enter_raw(repl)
    # Ctrl-C empties the line silently; the next program runs alone.
    repl.send(b"print('lost')" + CTRL_C + b"print(2)" + CTRL_D)
    assert repl.read_until(b">") == b"OK2\r\n\x04\x04>"
    # Ctrl-A on a line that is not a raw-paste request shows the banner again.
    repl.send(b"junk" + CTRL_A)
    assert repl.read_until(b">") == RAW_BANNER + b">"
    # A raw-paste request of an unknown kind is refused with "R" 0x00.
    repl.send(b"\x05B\x01")
    assert repl.read_exactly(3) == b"R\x00>"
    # Ctrl-B goes back to the friendly REPL (with its banner).
    repl.send(CTRL_B)
    out = repl.read_until(b">>> ")
    assert out.startswith(b"\r\n\r\nPlenwick Velvane"), out


def test_raw_ctrl_d_on_empty_line(repl):
    enter_raw(repl)
    repl.send(CTRL_D)
    assert repl.read_exactly(4) == b"OK\r\n"
    # zn-run ends on the soft-reboot request.
    assert repl.wait_exit() == 0


def test_raw_sys_exit_codes(repl):
    enter_raw(repl)
    repl.send(b"import sys\nsys.exit(3)" + CTRL_D)
    assert repl.read_exactly(4) == b"OK\x04\x04"
    assert repl.wait_exit() == 3


def raw_paste(repl, source):
    """Sends source by raw paste, keeping to the window; returns (flow-control count, rest)."""
    repl.send(b"\x05A\x01")
    assert repl.read_exactly(5) == b"R\x01" + bytes([WINDOW & 0xFF, WINDOW >> 8]) + b"\x01"
    remain = WINDOW
    grants = 0
    pos = 0
    while pos < len(source):
        if remain == 0:
            b = repl.read_exactly(1)
            assert b == b"\x01", "expected a flow-control byte, got %r" % b
            grants += 1
            remain += WINDOW
        n = min(remain, len(source) - pos)
        repl.send(source[pos:pos + n])
        pos += n
        remain -= n
    repl.send(CTRL_D)
    # Grants still due for the last window come before the end-of-source answer.
    while True:
        b = repl.read_exactly(1)
        if b == b"\x01":
            grants += 1
            continue
        assert b == b"\x04", "expected 0x04 after Ctrl-D, got %r" % b
        break
    return grants


def test_raw_paste_long_program(repl):
    enter_raw(repl)
    lines = [b"total = 0"]
    for i in range(60):
        lines.append(b"total += %d  # line %d of a long pasted program" % (i, i))
    lines.append(b"print('total', total)")
    source = b"\n".join(lines) + b"\n"
    assert len(source) > 5 * WINDOW
    grants = raw_paste(repl, source)
    assert grants == len(source) // WINDOW, (grants, len(source))
    assert repl.read_until(b">") == b"total 1770\r\n\x04\x04>"
    # The raw REPL is still there.
    repl.send(b"print(5)" + CTRL_D)
    assert repl.read_until(b">") == b"OK5\r\n\x04\x04>"


def test_raw_paste_error_swallows_rest(repl):
    enter_raw(repl)
    repl.send(b"\x05A\x01")
    assert repl.read_exactly(5) == b"R\x01\x80\x00\x01"
    # A syntax error early in the first window: the device ends the source with 0x04 and drops the
    # rest of the host's data up to its Ctrl-D.
    repl.send(b"x = )\n" + b"print('never')\n" * 4)
    assert repl.read_exactly(1) == b"\x04"
    repl.send(CTRL_D)
    out = repl.read_until(b"\x04>")
    assert out.startswith(b"\x04") and b"SyntaxError" in out and out.endswith(b"\x04>"), out
    assert b"never" not in out
    repl.send(b"print(6)" + CTRL_D)
    assert repl.read_until(b">") == b"OK6\r\n\x04\x04>"


def test_raw_paste_ctrl_c(repl):
    enter_raw(repl)
    repl.send(b"\x05A\x01")
    assert repl.read_exactly(5) == b"R\x01\x80\x00\x01"
    repl.send(b"print('no')\n" + CTRL_C)
    out = repl.read_until(b"\x04>")
    assert out.startswith(b"\x04\x04") and b"KeyboardInterrupt" in out and b"no" not in out.replace(b"KeyboardInterrupt", b""), out


def test_raw_input_queued_while_busy(repl):
    # A program that keeps the main thread busy while the host sends a full flow-control window
    # and more: the console queue keeps every byte until the program reads them.
    enter_raw(repl)
    repl.send(b"import sys\nprint('go')\nfor i in range(300000):\n    pass\n"
              b"s = sys.stdin.read(200)\nprint(len(s), s[:3], s[-3:])" + CTRL_D)
    repl.read_until(b"go\r\n")
    data = b"abc" + b"x" * 194 + b"xyz"
    repl.send(data)
    assert repl.read_until(b">") == b"200 abc xyz\r\n\x04\x04>"


if __name__ == "__main__":
    run_tests([test_raw_run_prints, test_raw_run_raises, test_raw_control_bytes,
               test_raw_ctrl_d_on_empty_line, test_raw_sys_exit_codes, test_raw_paste_long_program,
               test_raw_paste_error_swallows_rest, test_raw_paste_ctrl_c, test_raw_input_queued_while_busy])
