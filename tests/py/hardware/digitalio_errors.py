# digitalio.DigitalInOut: directions, pulls, drive modes, values and every error text.
import board
import digitalio
from digitalio import DigitalInOut, Direction, DriveMode, Pull

print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)
print(Pull.UP is Pull.UP, Pull.UP == Pull.DOWN, sorted(n for n in dir(digitalio) if not n.startswith("_")))

d = DigitalInOut(board.LED)
print(d.direction, d.pull)

def attempt(label, f):
    try:
        r = f()
        print(label, "->", r)
    except Exception as e:
        print(label, type(e).__name__ + ":", e)

# Input: value is read, drive mode and writing are refused.
attempt("set value on input", lambda: setattr(d, "value", 1))
attempt("drive_mode of input", lambda: d.drive_mode)
attempt("set drive_mode on input", lambda: setattr(d, "drive_mode", DriveMode.PUSH_PULL))
attempt("pull str", lambda: d.switch_to_input(pull="UP"))
attempt("pull int", lambda: setattr(d, "pull", 1))
attempt("pull Direction", lambda: d.switch_to_input(pull=Direction.INPUT))
attempt("pull kw", lambda: d.switch_to_input(pull=Pull.DOWN))
print(d.pull, d.value)
d.pull = Pull.UP
print(d.pull, d.value)
d.pull = None
print(d.pull)

# Output: value reads back what was written; pull is refused.
d.switch_to_output(value=1)
print(d.direction, d.value, d.drive_mode)
attempt("pull of output", lambda: d.pull)
attempt("set pull on output", lambda: setattr(d, "pull", Pull.UP))
attempt("drive_mode str", lambda: d.switch_to_output(drive_mode="OPEN_DRAIN"))
attempt("set drive_mode None", lambda: setattr(d, "drive_mode", None))
d.value = []
print(d.value)
d.value = "x"
print(d.value)
d.drive_mode = DriveMode.OPEN_DRAIN
print(d.drive_mode, d.value)
d.direction = Direction.OUTPUT  # push-pull, low
print(d.drive_mode, d.value)
d.switch_to_output(True, DriveMode.OPEN_DRAIN)
print(d.drive_mode, d.value)
attempt("direction str", lambda: setattr(d, "direction", "out"))
attempt("direction Pull", lambda: setattr(d, "direction", Pull.UP))
d.direction = Direction.INPUT
print(d.direction, d.pull)

# Arguments.
attempt("no pin", lambda: DigitalInOut())
attempt("keyword pin", lambda: DigitalInOut(pin=board.LED))
attempt("two pins", lambda: DigitalInOut(board.LED, board.LED1))
attempt("too many", lambda: d.switch_to_output(True, DriveMode.PUSH_PULL, 3))

# Deinit: every member but deinit and the context manager raises; deinit again does nothing.
with DigitalInOut(board.LED2) as e:
    e.switch_to_output(True)
    print("inside", e.value)
attempt("after with", lambda: e.value)
d.deinit()
d.deinit()
for name in ("direction", "value", "pull", "drive_mode"):
    attempt("deinit " + name, lambda: getattr(d, name))
attempt("deinit switch_to_output", lambda: d.switch_to_output())
attempt("deinit switch_to_input", lambda: d.switch_to_input())
attempt("deinit set value", lambda: setattr(d, "value", 1))

# A Python subclass works on its native part; a method called unbound on another object refuses it.
class Led(DigitalInOut):
    def on(self):
        self.switch_to_output(True)
        return self.value

led = Led(board.LED3)
print(led.on(), led.direction, isinstance(led, DigitalInOut))
led.deinit()
attempt("subclass after deinit", lambda: led.value)
attempt("unbound deinit", lambda: DigitalInOut.deinit(5))
attempt("unbound switch", lambda: DigitalInOut.switch_to_input(board.LED))
attempt("unbound enter", lambda: DigitalInOut.__enter__("x"))
