"""Pins on the booted board, watched and driven through the test channel as a bench instrument
would: a blink program's LED changes at its sleep interval, a button program's input with its pull
and the press it sees, what the channel reports of a line, the BOOT button held through a reset,
reset reasons, safe mode asked for by a program, and programs that leave the critical section
unbalanced."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import CTRL_C, CTRL_D, SLOW, Board, BoardError, DriveTestCase, drive_delete, drive_write, plain  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"

BLINK = """\
import board, digitalio, time
led = digitalio.DigitalInOut(board.LED1)
led.direction = digitalio.Direction.OUTPUT
for i in range(6):
    led.value = not led.value
    time.sleep(0.15)
print("blinked", led.value)
"""

BUTTON = """\
import board, digitalio, time
button = digitalio.DigitalInOut(board.SW1)
button.switch_to_input(pull=digitalio.Pull.UP)
other = digitalio.DigitalInOut(board.SW2)
other.switch_to_input(pull=digitalio.Pull.DOWN)
print("undriven", button.value, other.value)

def wait_for(pin, level):
    start = time.monotonic()
    while pin.value != level:
        if time.monotonic() - start > 20:
            return False
        time.sleep(0.01)
    return True

print("pressed", wait_for(button, False))
print("released", wait_for(button, True))
print("high", wait_for(other, True))
"""


def log_entries(reply, pin):
    """[(ms, state)] of one line from the reply of "gpio log PIN" (after "ok COUNT")."""
    out = []
    for item in reply.split()[1:]:
        ms, name, state = item.split(":")
        if name == pin:
            out.append((int(ms), state))
    return out


class Gpio(DriveTestCase):
    BUILD = BUILD

    def setUp(self):
        drive_delete(self.image, "/code.py")

    def put(self, text):
        drive_write(self.image, "/code.py", text, self.dir)

    def boot(self):
        return Board(BUILD, self.dir).start()

    def test_blink_program_changes_the_led_at_its_sleep_interval(self):
        self.put(BLINK)
        with self.boot() as b:
            out = plain(b.expect(WAITING))
            self.assertIn("blinked False\r\n", out)
            log = log_entries(b.control("gpio log P1_10"), "P1_10")
            # Direction OUTPUT drives low first; then six toggles, 150 ms apart.
            states = [s for _, s in log]
            self.assertEqual(states, ["0", "1", "0", "1", "0", "1", "0"], log)
            times = [ms for ms, _ in log[1:]]
            for a, c in zip(times, times[1:]):
                self.assertAlmostEqual(c - a, 150, delta=60 * SLOW)
            self.assertEqual(b.control("gpio get P1_10"), "0 output")
            # The status LED's log holds changes only: lit and dark alternate.
            levels = [level for _, level in b.led_log()]
            self.assertTrue(levels, levels)
            self.assertTrue(all(a != c for a, c in zip(levels, levels[1:])), levels)
            # The object was dropped, not deinitialised: the line stays an output into the REPL.
            b.write("\r")
            b.expect(">>> ")
            self.assertEqual(b.control("gpio get P1_10"), "0 output")
            b.repl_exec("import board, digitalio; d = digitalio.DigitalInOut(board.LED1); d.switch_to_output(True)")
            self.assertEqual(b.control("gpio get P1_10"), "1 output")
            self.assertEqual(log_entries(b.control("gpio log P1_10"), "P1_10")[-1][1], "1")
            b.repl_exec("d.direction = digitalio.Direction.INPUT")
            self.assertEqual(b.control("gpio get P1_10"), "0 input")
            self.assertEqual(log_entries(b.control("gpio log P1_10"), "P1_10")[-1][1], "z")

    def test_button_program_reads_pulls_and_sees_a_press(self):
        self.put(BUTTON)
        with self.boot() as b:
            b.expect("undriven True False\r\n")
            self.assertEqual(b.control("gpio get P1_09"), "1 input pull-up")
            self.assertEqual(b.control("gpio get P1_08"), "0 input pull-down")
            b.control("gpio drive P1_09 low")
            b.expect("pressed True\r\n")
            self.assertEqual(b.control("gpio get P1_09"), "0 input pull-up driven-low")
            b.control("gpio drive P1_09 release")
            b.expect("released True\r\n")
            b.control("gpio drive P1_08 high")
            b.expect("high True\r\n")
            b.control("gpio drive P1_08 release")
            b.expect(WAITING)

    def test_channel_errors_and_boot_button_held_through_reset(self):
        self.put('print("ran")\n')
        with self.boot() as b:
            b.expect(WAITING)
            for bad in ("gpio", "gpio get", "gpio get P9_00", "gpio get P0_07", "gpio drive P1_13 up",
                        "gpio log Q"):
                with self.assertRaises(BoardError):
                    b.control(bad)
            b.control("button 0")
            self.assertEqual(b.control("gpio get P1_13"), "0 disconnected driven-low")
            b.control("reset")
            b.expect(WAITING, timeout=20)
            # Held through the reset (no start-up window on this drive, so nothing read it).
            self.assertEqual(b.control("gpio get P1_13"), "0 disconnected driven-low")
            b.control("button 1")
            self.assertEqual(b.control("gpio get P1_13"), "0 disconnected")
            # A program reads it through the board's BUTTON name.
            b.write("\r")
            b.expect(">>> ")
            b.repl_exec("import board, digitalio; k = digitalio.DigitalInOut(board.BUTTON); "
                        "k.switch_to_input(digitalio.Pull.UP)")
            self.assertEqual(b.repl_exec("print(k.value)"), b"True\r\n")
            b.control("button 0")
            self.assertEqual(b.repl_exec("print(k.value)"), b"False\r\n")
            b.control("button 1")
            self.assertEqual(b.control("gpio get P1_13"), "1 input pull-up")

    def test_default_uart_is_one_object_across_soft_reloads(self):
        self.put("import board\nprint('uart', id(board.UART()), board.UART() is board.UART20())\n")
        with self.boot() as b:
            first = plain(b.expect(WAITING)).split("uart ")[1].split("\r\n")[0]
            self.assertTrue(first.endswith(" True"), first)
            b.write(CTRL_D)
            again = plain(b.expect(WAITING)).split("uart ")[1].split("\r\n")[0]
            self.assertEqual(again, first)

    def test_reset_reasons(self):
        self.put("import microcontroller\nprint('reason', microcontroller.cpu.reset_reason)\n")
        with self.boot() as b:
            b.expect("reason microcontroller.ResetReason.POWER_ON\r\n", timeout=20)
            b.expect(WAITING)
            b.write("\r")
            b.expect(">>> ")
            b.write("import microcontroller; microcontroller.reset()\r")
            b.expect("reason microcontroller.ResetReason.SOFTWARE\r\n", timeout=20)
            self.assertEqual(b.control("boots"), "2")
            b.expect(WAITING)
            b.control("reset")
            b.expect("reason microcontroller.ResetReason.RESET_PIN\r\n", timeout=20)
            b.expect(WAITING)
            b.control("power")
            b.expect("reason microcontroller.ResetReason.POWER_ON\r\n", timeout=20)

    def test_on_next_reset_safe_mode(self):
        self.put('print("program ran")\n')
        with self.boot() as b:
            b.expect(WAITING)
            b.write("\r")
            b.expect(">>> ")
            # Other run modes change nothing.
            b.repl_exec("import microcontroller as m; m.on_next_reset(m.RunMode.BOOTLOADER)")
            self.assertEqual(b.control("word"), "00000000")
            b.write("m.on_next_reset(m.RunMode.SAFE_MODE); m.reset()\r")
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn("Running in safe mode! Not running saved code.\r\n"
                          "\r\nYou are in safe mode because:\r\n"
                          "The `microcontroller` module was used to boot into safe mode."
                          "\r\nPress reset to exit safe mode.\r\n", out)
            self.assertNotIn("program ran", out)
            self.assertEqual(b.control("word"), "ad0000af")
            b.control("reset")
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn("program ran\r\n", out)
            self.assertNotIn("safe mode", out)

    def test_program_ending_with_interrupts_disabled_leaves_a_working_board(self):
        self.put("import microcontroller\nmicrocontroller.disable_interrupts()\n"
                 "microcontroller.disable_interrupts()\nprint('masked')\n")
        with self.boot() as b:
            b.expect("masked\r\n", timeout=20)
            b.expect(WAITING)
            # The wait loop blinks the result on time (the tick runs).
            time.sleep(0.6)
            self.assertTrue(any(level == 1 for _, level in b.led_log()))
            b.write("\r")
            b.expect(">>> ")
            self.assertEqual(b.repl_exec("import time; time.sleep(0.05); print('slept')"), b"slept\r\n")
            b.write("while True: pass\r\r")
            time.sleep(0.3)
            b.write(CTRL_C)
            out = plain(b.expect(">>> "))
            self.assertIn("KeyboardInterrupt", out)
            # Ctrl-C during a sleep ends it (when its idle wait ends) before the next statement.
            b.write("time.sleep(1); print('after')\r")
            b.expect("print('after')\r\n")
            time.sleep(0.3)
            b.write(CTRL_C)
            out = plain(b.expect(">>> "))
            self.assertIn("KeyboardInterrupt", out)
            self.assertNotIn("after", out)
            # The section itself still nests and balances.
            self.assertEqual(b.repl_exec("import microcontroller; microcontroller.disable_interrupts(); "
                                         "microcontroller.enable_interrupts(); "
                                         "print('ok')"), b"ok\r\n")

    def test_unbalanced_enable_resets_into_safe_mode(self):
        self.put("import microcontroller\nprint('enabling')\nmicrocontroller.enable_interrupts()\n"
                 "print('not reached')\n")
        with self.boot() as b:
            out = plain(b.expect(WAITING, timeout=20))
            self.assertIn("enabling", out)
            self.assertIn("You are in safe mode because:\r\n"
                          "Velvane core code crashed hard. Whoops!\r\nInterrupt error.\r\n", out)
            self.assertNotIn("not reached", out)
            self.assertEqual(b.control("boots"), "2")


if __name__ == "__main__":
    unittest.main()
