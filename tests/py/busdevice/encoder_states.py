# IncrementalEncoder's quarter-step state machine, driven through its own lines: two DigitalInOut
# outputs on the encoder's pins make the edges (the encoder reads the levels it sees). A second
# encoder with divisor 1 on the same lines moves with every quarter step: waiting for it to move
# keeps the steps apart, as the edge interrupt reads both lines only when it runs.
import board, digitalio, rotaryio, time

a = digitalio.DigitalInOut(board.P1_04)
b = digitalio.DigitalInOut(board.P1_05)
state = [1, 1]


probe = None


def encoder(**kw):
    # The encoders make their lines inputs with pull-ups; the outputs then drive them again.
    global probe
    if probe is not None:
        probe.deinit()
    enc = rotaryio.IncrementalEncoder(board.P1_04, board.P1_05, **kw)
    probe = rotaryio.IncrementalEncoder(board.P1_04, board.P1_05, divisor=1)
    a.switch_to_output(True)
    b.switch_to_output(True)
    return enc


def settle(before):
    for _ in range(2000):
        if probe.position != before:
            break
        time.sleep(0.001)
    time.sleep(0.001)


def go(*states):
    for sa, sb in states:
        if sa != state[0]:
            before = probe.position
            a.value = sa
            state[0] = sa
            settle(before)
        if sb != state[1]:
            before = probe.position
            b.value = sb
            state[1] = sb
            settle(before)


CW = ((0, 1), (0, 0), (1, 0), (1, 1))
CCW = ((1, 0), (0, 0), (0, 1), (1, 1))

for divisor in (4, 2, 1, 0):
    enc = encoder(divisor=divisor)
    go(*CW)
    cw = enc.position
    go(*CCW, *CCW)
    ccw = enc.position
    go((0, 1), (1, 1))  # a bounce: one quarter step and back
    print(divisor, enc.divisor, cw, ccw, enc.position)
    enc.deinit()

enc = encoder()
go((0, 1), (0, 0))
enc.position = 10  # the quarter steps already counted still apply
go((1, 0), (1, 1))
print(enc.position)
enc.divisor = 300
print(enc.divisor)
with enc:
    pass
enc.deinit()
for name in ('position', 'divisor'):
    try:
        getattr(enc, name)
    except ValueError as e:
        print(name, e)
