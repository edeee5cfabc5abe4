# Pins and the board module: names, printed forms, identity, the validators' errors.
import board
import digitalio
import microcontroller

pins = microcontroller.pin
names = [n for n in dir(pins) if n.startswith("P")]
print(len(names), names[0], names[-1])
# A pin prints under the first board entry that holds it, else as microcontroller.pin.NAME.
for p in (board.LED, board.LED0, board.SW3, board.BUTTON, board.SW1, board.LED1, board.LED2, board.LED3,
          board.P1_04, pins.P0_00, pins.P0_04, pins.P2_09, pins.P2_10, pins.P1_16):
    print(p)
print(board.LED is pins.P2_09, board.BUTTON is board.SW0, board.SW0 is board.MCUBOOT_BUTTON0, board.LED is board.LED1)
print(type(board.LED), type(board.LED) is microcontroller.Pin)
print(board.board_id, type(board.board_id))
print(board.I2C is board.I2C21, board.SPI is board.SPI00, board.UART is board.UART20)
print(board.UART() is board.UART20(), board.UART() is board.UART())

# Names only reachable through microcontroller.pin.
for name in ("P0_00", "P2_10", "D13"):
    try:
        getattr(board, name)
    except AttributeError:
        print("board has no", name)

# Pins have no constructor; other objects are refused where a pin is expected.
try:
    microcontroller.Pin()
except TypeError as e:
    print("TypeError:", e)
for bad in (5, "P1_13", None, digitalio.DigitalInOut(board.LED)):
    try:
        digitalio.DigitalInOut(bad)
    except TypeError as e:
        print("TypeError:", e)

# Two objects on one line are allowed: nothing is claimed.
a = digitalio.DigitalInOut(board.LED)
b = digitalio.DigitalInOut(board.LED)
a.switch_to_output(True)
b.switch_to_input()
print(a.direction, b.direction)
