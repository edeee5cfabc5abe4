# busdisplay.BusDisplay on a FourWire bus over the board's SPI bus (no panel attached): refreshes
# allocate nothing on the heap, fill_row renders rows, the frame-rate arguments (0 included) and
# the error texts of the constructors and properties.
import board
import busdisplay
import displayio
import fourwire
import gc


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


INIT = bytes((0x01, 0x80, 0x01, 0x11, 0x00, 0x29, 0x00))
displayio.release_displays()
spi = board.SPI()
bus = fourwire.FourWire(spi, command=board.P1_05, chip_select=board.P1_06)
d = busdisplay.BusDisplay(bus, INIT, width=64, height=48, auto_refresh=False, brightness_command=0x51)
print(d.width, d.height, d.rotation, d.auto_refresh, d.bus is bus, d.root_group is displayio.VELVANE_TERMINAL)
bmp = displayio.Bitmap(8, 8, 4)
for i in range(64):
    bmp[i] = i % 4
pal = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    pal[i] = c
pal.make_transparent(0)
g = displayio.Group(scale=2)
t = displayio.TileGrid(bmp, pixel_shader=pal, width=2, height=2, x=3, y=1)
g.append(t)
d.root_group = g
print(d.root_group is g)
inner = displayio.Group()
holder = displayio.Group()
holder.append(inner)
show("used", lambda: setattr(d, "root_group", inner))
show("not a group", lambda: setattr(d, "root_group", t))
print(d.root_group is g)
d.refresh()
# The refresh paths allocate nothing on the heap.
gc.collect()
before = gc.mem_alloc()
for i in range(5):
    t.x = 3 + i
    d.refresh()
d.root_group = None
d.root_group = g
d.refresh()
print("alloc", gc.mem_alloc() - before)
buf = bytearray(128)
for i in range(128):
    buf[i] = 0xAA
d.fill_row(2, buf)
# Row 2: x 6..37 is the grid (scale 2, grid at x 3); transparent pixels keep the buffer's bytes.
print(bytes(buf[0:20]).hex(), bytes(buf[28:44]).hex(), bytes(buf[120:128]).hex())
print(d.refresh(target_frames_per_second=0), d.refresh(target_frames_per_second=None))
d.auto_refresh = True
print(d.refresh(target_frames_per_second=10, minimum_frames_per_second=1), d.auto_refresh)
show("fill_row small", lambda: d.fill_row(0, bytearray(127)))
show("fill_row y", lambda: d.fill_row(48, buf))
show("show", lambda: d.show(g))
print(d.brightness)
d.brightness = 0.5
print(d.brightness)
show("brightness range", lambda: setattr(d, "brightness", 1.5))
d.rotation = 90
print(d.width, d.height, d.rotation)
d.rotation = 180
print(d.width, d.height, d.rotation)
d.rotation = -90
print(d.width, d.height, d.rotation)
d.rotation = 0
show("too many", lambda: busdisplay.BusDisplay(bus, INIT, width=8, height=8))
show("too many buses", lambda: fourwire.FourWire(spi))
displayio.release_displays()
show("released", lambda: d.width)
bus = fourwire.FourWire(spi, command=board.P1_05, chip_select=board.P1_06, reset=board.P1_07)
bus.reset()
bus.send(0x2A, b"\x00\x01", toggle_every_byte=True)
for kw in ({"rotation": 45}, {"SH1107_addressing": True}, {"color_depth": 3}, {"width": 0}):
    args = {"width": 8, "height": 8}
    args.update(kw)
    show(sorted(kw)[0], lambda: busdisplay.BusDisplay(bus, INIT, **args))
show("init short", lambda: busdisplay.BusDisplay(bus, b"\x11\x03\x00", width=8, height=8))
show("init delay", lambda: busdisplay.BusDisplay(bus, b"\x11\x80", width=8, height=8))
show("bus type", lambda: busdisplay.BusDisplay(spi, INIT, width=8, height=8))
d = busdisplay.BusDisplay(bus, INIT, width=16, height=8, color_depth=8, auto_refresh=False)
show("fill_row depth", lambda: d.fill_row(0, bytearray(64)))
show("brightness none", lambda: setattr(d, "brightness", 0.3))
displayio.release_displays()
show("no reset", lambda: fourwire.FourWire(spi, command=board.P1_05).reset())
displayio.release_displays()
show("polarity", lambda: fourwire.FourWire(spi, polarity=2))
show("spi type", lambda: fourwire.FourWire(3))
import i2cdisplaybus
show("no i2c device", lambda: i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C))
show("i2c type", lambda: i2cdisplaybus.I2CDisplayBus(spi, device_address=0x3C))
print(fourwire.FourWire(spi) is not None)
displayio.release_displays()

# Init sequence pauses: 120 ms after an entry with a delay byte of 0x78, 10 ms after one without.
import time
displayio.release_displays()
bus = fourwire.FourWire(spi, command=board.P1_05, chip_select=board.P1_06)
t0 = time.monotonic()
d = busdisplay.BusDisplay(bus, b"\x11\x80\x78\x29\x00", width=16, height=16, auto_refresh=False,
                          backlight_pin=board.P1_11)
took = time.monotonic() - t0
print("init pause", 0.125 <= took < 0.5)
# Frame pacing: the first manual refresh draws at once; a paced call with no earlier call to
# measure from (the uptime is counted from 0) counts as late; a call 50 ms later waits for the rest of the 200 ms period since
# the last real refresh; a call made more than a period after the previous call reports the
# missed frame and draws nothing.
print(d.refresh(target_frames_per_second=5))
time.sleep(0.25)
print(d.refresh(target_frames_per_second=5))
time.sleep(0.05)
t0 = time.monotonic()
print(d.refresh(target_frames_per_second=5))
waited = time.monotonic() - t0
print("paced", 0.04 <= waited <= 0.2)
time.sleep(0.25)
print(d.refresh(target_frames_per_second=5))
show("minimum", lambda: (time.sleep(0.3), d.refresh(target_frames_per_second=5, minimum_frames_per_second=5)))
# A backlight line: on above 0.99, off below.
d.brightness = 0
print(d.brightness)
d.brightness = 1
print(d.brightness)
displayio.release_displays()
