"""The friendly REPL on the console: prompts, continuation lines, line editing, history,
completion, paste mode and Ctrl-C, as a terminal user drives it."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from repl_harness import BANNER, CTRL_B, CTRL_C, CTRL_D, CTRL_E, run_tests  # noqa: E402

UP, DOWN, RIGHT, LEFT, HOME = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D", b"\x1b[H"


def start(repl):
    assert repl.read_until(b">>> ") == b"\r\n" + BANNER + b"\r\n>>> "


def test_expressions_and_errors(repl):
    start(repl)
    repl.send(b"6 * 7\r")
    assert repl.read_until(b">>> ") == b"6 * 7\r\n42\r\n>>> "
    # Statements print nothing; the name lives on in the session.
    repl.send(b"x = 'abc'\r")
    assert repl.read_until(b">>> ") == b"x = 'abc'\r\n>>> "
    repl.send(b"x\r")
    assert repl.read_until(b">>> ") == b"x\r\n'abc'\r\n>>> "
    repl.send(b"1/0\r")
    out = repl.read_until(b">>> ")
    assert out.startswith(b"1/0\r\nTraceback (most recent call last):\r\n"), out
    assert b"ZeroDivisionError" in out


def test_block_with_continuation_prompts(repl):
    start(repl)
    repl.send(b"for i in range(3):\r")
    assert repl.read_until(b"... ") == b"for i in range(3):\r\n... "
    assert repl.read_exactly(4) == b"    "  # automatic indent after the colon
    repl.send(b"print(i * 10)\r")
    assert repl.read_until(b"... ") == b"print(i * 10)\r\n... "
    assert repl.read_exactly(4) == b"    "  # same level as the line before
    repl.send(b"\r")
    assert repl.read_until(b"... ") == b"\r\n... "
    assert repl.read_exactly(4) == b"    "
    repl.send(b"\r")
    # Two blank lines: no more indentation, and the next empty line ends the block.
    assert repl.read_until(b"... ") == b"\r\n... "
    repl.expect_nothing_more(0.2)
    repl.send(b"\r")
    assert repl.read_until(b">>> ") == b"\r\n0\r\n10\r\n20\r\n>>> "


def test_block_backspace_dedent_and_brackets(repl):
    start(repl)
    # Backspace over an automatic indent removes a whole level; the empty line ends the block.
    repl.send(b"if True:\r")
    repl.read_until(b"...     ")
    repl.send(b"y = [1,\r")
    # An open bracket continues too (indented like the line before).
    repl.read_until(b"...     ")
    repl.send(b"2]\r")
    repl.read_until(b"...     ")
    repl.send(b"\x7f\r")
    out = repl.read_until(b">>> ")
    assert out.startswith(b"\b\b\b\b\x1b[K\r\n"), out
    repl.send(b"y\r")
    assert repl.read_until(b">>> ") == b"y\r\n[1, 2]\r\n>>> "


def test_ctrl_c_and_ctrl_d_in_continuation(repl):
    start(repl)
    repl.send(b"if True:\r")
    repl.read_until(b"...     ")
    repl.send(b"print('abandoned')\r")
    repl.read_until(b"...     ")
    repl.send(CTRL_C)
    assert repl.read_until(b">>> ") == b"\r\n>>> "
    # Ctrl-D at an empty continuation line runs what was typed.
    repl.send(b"if True:\r")
    repl.read_until(b"...     ")
    repl.send(b"print('ran')\r")
    repl.read_until(b"...     ")
    repl.send(b"\x08")  # remove the indent, so the line is empty
    assert repl.read_until(b"\x1b[K") == b"\b\b\b\b\x1b[K"
    repl.send(CTRL_D)
    assert repl.read_until(b">>> ") == b"ran\r\n>>> "


def test_enter_as_cr_lf_and_lf(repl):
    start(repl)
    # CR LF and LF alone each end exactly one line.
    repl.send(b"1 + 1\r\n2 + 2\n3 + 3\r\n")
    out = repl.read_until(b"6\r\n>>> ")
    assert out == b"1 + 1\r\n2\r\n>>> 2 + 2\r\n4\r\n>>> 3 + 3\r\n6\r\n>>> ", out
    repl.expect_nothing_more(0.2)


def test_history_recall(repl):
    start(repl)
    repl.send(b"x = 41\r")
    repl.read_until(b">>> ")
    repl.send(b"x + 1\r")
    repl.read_until(b">>> ")
    repl.send(UP)
    assert repl.read_exactly(5) == b"x + 1"
    repl.send(UP)
    # Back over the shown line, then the older entry.
    assert repl.read_exactly(10) == b"\x1b[5Dx = 41"
    repl.send(DOWN)
    assert repl.read_until(b"x + 1") == b"\x1b[6D\x1b[Kx + 1"
    repl.send(b"\r")
    assert repl.read_until(b">>> ") == b"\r\n42\r\n>>> "


def test_history_keeps_eight(repl):
    start(repl)
    for i in range(1, 10):
        repl.send(b"%d\r" % (i * 11))
        repl.read_until(b">>> ")
    # Nine lines typed: only the eight newest are kept, the ninth Up does nothing.
    repl.send(UP * 9)
    time.sleep(0.2)
    repl.read_quiet(0.2)
    repl.send(b"\r")
    assert repl.read_until(b">>> ") == b"\r\n22\r\n>>> "


def test_completion(repl):
    start(repl)
    repl.send(b"abcdef_long = 5\r")
    repl.read_until(b">>> ")
    repl.send(b"abcd\t")
    assert repl.read_until(b"ef_long") == b"abcdef_long"
    repl.send(b"\r")
    assert repl.read_until(b">>> ") == b"\r\n5\r\n>>> "
    # A dotted name completes an attribute.
    repl.send(b"k = [3]\r")
    repl.read_until(b">>> ")
    repl.send(b"k.appe\t")
    assert repl.read_until(b"nd") == b"k.append"
    repl.send(b"(4); k\r")
    assert repl.read_until(b">>> ") == b"(4); k\r\n[3, 4]\r\n>>> "
    # Several candidates are listed in columns and the line is shown again.
    repl.send(b"zq_alpha = 1\r")
    repl.read_until(b">>> ")
    repl.send(b"zq_beta = 2\r")
    repl.read_until(b">>> ")
    repl.send(b"zq_\t")
    assert repl.read_until(b">>> zq_") == b"zq_\r\nzq_alpha        zq_beta\r\n>>> zq_"
    repl.send(CTRL_C)
    repl.read_until(b">>> ")
    # The start of "import" completes to the keyword and a space.
    repl.send(b"imp\t")
    assert repl.read_until(b"ort ") == b"import "
    repl.send(CTRL_C)
    repl.read_until(b">>> ")
    # Tab after white space indents by four spaces.
    repl.send(b"x = \t")
    assert repl.read_until(b"x =     ") == b"x =     "


def test_cursor_keys_and_utf8(repl):
    start(repl)
    # Cursor right moves over a whole two-byte character, so an insert after it keeps it intact.
    repl.send("s = 'é'".encode())
    repl.read_until("'é'".encode())
    repl.send(HOME + RIGHT * 6 + b"x\r")
    repl.read_until(b">>> ")
    repl.send(b"print(len(s), s == '\\u00e9x')\r")
    assert repl.read_until(b">>> ").endswith(b"\r\n2 True\r\n>>> ")
    # Left over the character, then Delete (ESC [ 3 ~) removes it whole.
    repl.send("t = 'aéb'".encode() + LEFT * 3 + b"\x1b[3~" + b"\r")
    repl.read_until(b">>> ")
    repl.send(b"t\r")
    assert repl.read_until(b">>> ").endswith(b"\r\n'ab'\r\n>>> ")
    # Backspace removes a two-byte character whole.
    repl.send("u = 'cé".encode() + b"\x7f'\r")
    repl.read_until(b">>> ")
    repl.send(b"u\r")
    assert repl.read_until(b">>> ").endswith(b"\r\n'c'\r\n>>> ")


def test_paste_mode(repl):
    start(repl)
    repl.send(CTRL_E)
    assert repl.read_until(b"=== ") == b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
    repl.send(b"def f(n):\r    return n + 1\r\rprint(f(1))\r")
    echo = repl.read_until(b"print(f(1))\r\n=== ")
    assert echo == b"def f(n):\r\n===     return n + 1\r\n=== \r\n=== print(f(1))\r\n=== ", echo
    repl.send(CTRL_D)
    assert repl.read_until(b">>> ") == b"\r\n2\r\n>>> "
    # Ctrl-C cancels without running anything.
    repl.send(CTRL_E)
    repl.read_until(b"=== ")
    repl.send(b"print('no')" + CTRL_C)
    assert repl.read_until(b">>> ") == b"print('no')\r\n>>> "
    repl.expect_nothing_more(0.2)


def test_ctrl_c_interrupts_loop(repl):
    start(repl)
    repl.send(b"while True: pass\r")
    repl.read_until(b"... ")
    repl.send(b"\r")
    repl.read_until(b"\r\n")
    time.sleep(0.3)
    repl.send(CTRL_C)
    out = repl.read_until(b">>> ")
    assert out.startswith(b"Traceback (most recent call last):\r\n"), out
    assert b"KeyboardInterrupt" in out
    # Ctrl-C typed at the prompt (no program running) just gives a new prompt.
    repl.send(CTRL_C)
    assert repl.read_until(b">>> ") == b"\r\n>>> "
    repl.send(b"'alive'\r")
    assert repl.read_until(b">>> ") == b"'alive'\r\n'alive'\r\n>>> "


def test_banner_and_exit(repl):
    start(repl)
    repl.send(CTRL_B)
    assert repl.read_until(b">>> ") == b"\r\n\r\n" + BANNER + b"\r\n>>> "
    # Ctrl-D on a non-empty line does nothing; on an empty line it ends the REPL.
    repl.send(b"1" + CTRL_D)
    assert repl.read_exactly(1) == b"1"
    repl.expect_nothing_more(0.2)
    repl.send(b"\x7f" + CTRL_D)
    repl.read_until(b"\r\n")
    assert repl.wait_exit() == 0


if __name__ == "__main__":
    run_tests([test_expressions_and_errors, test_block_with_continuation_prompts,
               test_block_backspace_dedent_and_brackets, test_ctrl_c_and_ctrl_d_in_continuation,
               test_enter_as_cr_lf_and_lf, test_history_recall, test_history_keeps_eight, test_completion,
               test_cursor_keys_and_utf8, test_paste_mode, test_ctrl_c_interrupts_loop, test_banner_and_exit])
