"""E-paper on the booted board: epaperdisplay.EPaperDisplay on a FourWire bus drives the
simulated e-paper panel (two RAM planes, byte-wide x windows, a busy line held for the update and
a reset line). The panel's picture matches a PIL reference of the scene; the start, refresh and
stop sequences go out as given (with the start entry's pause), the busy line and the refresh-rate
limit are honoured with the errors and values of the API, and after the program has ended the
supervisor's refresh of the console still sends the same sequences."""

import os
import sys
import unittest

try:
    import PIL  # noqa: F401
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display_reference as ref  # noqa: E402
from velvane_board import Board, DriveTestCase, drive_write  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

W, H = 128, 64

# Every program waits for the panel to be attached (P1_04 driven high), then makes its bus.
PRELUDE = r'''
import board, displayio, fourwire, epaperdisplay, vectorio, digitalio, time
go = digitalio.DigitalInOut(board.P1_04)
def wait(level):
    while go.value != level:
        time.sleep(0.005)
wait(1)
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06, reset=board.P1_07)
'''

PROGRAM = PRELUDE + r'''
start = bytearray((0x12, 0x80, 0x0A, 0x11, 0x01, 0x03, 0x3C, 0x01, 0x05))
stop = bytearray((0x10, 0x01, 0x01))
d = epaperdisplay.EPaperDisplay(bus, start, stop, width=%d, height=%d, ram_width=%d, ram_height=%d,
    set_column_window_command=0x44, set_row_window_command=0x45, set_current_column_command=0x4E,
    set_current_row_command=0x4F, write_black_ram_command=0x24, write_color_ram_command=0x26,
    refresh_display_command=0x20, busy_pin=board.P1_11, seconds_per_frame=1.5)
# The caller's buffers may change or die: the display keeps its own copies.
start[0] = 0x99
stop[0] = 0x99
print("SIZE", d.width, d.height, d.time_to_refresh, d.busy)
pal = displayio.Palette(6)
for i, c in enumerate(%r):
    pal[i] = c
root = displayio.Group()
root.append(vectorio.Rectangle(pixel_shader=pal, width=%d, height=%d, color_index=1))
for x, y, w, h, c in %r:
    root.append(vectorio.Rectangle(pixel_shader=pal, width=w, height=h, x=x, y=y, color_index=c))
mover = vectorio.Rectangle(pixel_shader=pal, width=9, height=5, x=60, y=40, color_index=0)
root.append(mover)
d.root_group = root
d.refresh()
print("R1", d.busy, 1.4 < d.time_to_refresh <= 1.6)
try:
    d.refresh()
except RuntimeError as e:
    print("SECOND", e)
while d.busy:
    time.sleep(0.005)
print("IDLE1")
wait(0)
while d.time_to_refresh > 0:
    time.sleep(0.02)
mover.x = 100
d.refresh()
print("R2")
while d.busy:
    time.sleep(0.005)
print("IDLE2")
wait(1)
'''

TRICOLOUR = PRELUDE + r'''
# Two-byte lengths: command, flags (bit 7: delay follows), length, data, delay.
start = bytes((0x12, 0x80, 0x00, 0x0A, 0x11, 0x00, 0x01, 0x03))
stop = bytes((0x10, 0x00, 0x01, 0x01))
kw = dict(width=%d, height=%d, ram_width=%d, ram_height=%d, set_column_window_command=0x44,
    set_row_window_command=0x45, write_black_ram_command=0x24, write_color_ram_command=0x26,
    highlight_color=0xFF0000, refresh_display_command=0x20, refresh_time=0.5, seconds_per_frame=0.8,
    two_byte_sequence_length=True)
for name, change in (("rotation", dict(rotation=45)), ("refresh", dict(refresh_display_command=1.5)),
                     ("short", dict(two_byte_sequence_length=False))):
    try:
        epaperdisplay.EPaperDisplay(bus, start, stop, **dict(kw, **change))
    except ValueError as e:
        print("ERR", name, e)
d = epaperdisplay.EPaperDisplay(bus, start, stop, **kw)
try:
    epaperdisplay.EPaperDisplay(bus, start, stop, **kw)
except RuntimeError as e:
    print("ERR twice", e)
pal = displayio.Palette(3)
for i, c in enumerate((0x000000, 0xFFFFFF, 0xFF0000)):
    pal[i] = c
root = displayio.Group()
root.append(vectorio.Rectangle(pixel_shader=pal, width=%d, height=%d, color_index=1))
for x, y, w, h, c in %r:
    root.append(vectorio.Rectangle(pixel_shader=pal, width=w, height=h, x=x, y=y, color_index=c))
try:
    d.show(root)
except AttributeError as e:
    print("ERR show", e)
d.root_group = root
t0 = time.monotonic()
d.refresh()
print("R1", d.busy, 0.7 < d.time_to_refresh <= 0.9)
time.sleep(0.15)
print("STILL", d.busy)
while d.busy:
    time.sleep(0.005)
print("IDLE", time.monotonic() - t0 >= 0.49)
while go.value:
    time.sleep(0.005)
while d.time_to_refresh > 0:
    time.sleep(0.02)
root[1].x = 20
d.refresh()
# A program holding the bus when the update ends: the stop sequence waits until it lets go.
spi = board.SPI()
print("LOCK", spi.try_lock())
time.sleep(0.6)
print("LOCKED", d.busy)
while not go.value:
    time.sleep(0.005)
spi.unlock()
while d.busy:
    time.sleep(0.005)
print("FREED")
while go.value:
    time.sleep(0.005)
d.update_refresh_mode(bytes((0x12, 0x00, 0x00, 0x22, 0x00, 0x01, 0xF7)), seconds_per_frame=0.2)
while d.time_to_refresh > 0:
    time.sleep(0.02)
root[1].x = 30
d.refresh()
print("MODE", 0.2 < d.time_to_refresh <= 0.3)
while d.busy:
    time.sleep(0.005)
print("DONE")
'''

ROTATED = PRELUDE + r'''
d = epaperdisplay.EPaperDisplay(bus, b"\x12\x00", b"\x10\x01\x01", width=%d, height=%d, ram_width=%d,
    ram_height=%d, rotation=90, set_column_window_command=0x44, set_row_window_command=0x45,
    write_black_ram_command=0x24, refresh_display_command=0x20, busy_pin=board.P1_11)
print("ROT", d.width, d.height, d.rotation)
pal = displayio.Palette(2)
pal[0] = 0x000000
pal[1] = 0xFFFFFF
root = displayio.Group()
root.append(vectorio.Rectangle(pixel_shader=pal, width=%d, height=%d, color_index=1))
for x, y, w, h in %r:
    root.append(vectorio.Rectangle(pixel_shader=pal, width=w, height=h, x=x, y=y, color_index=0))
d.root_group = root
d.refresh()
while d.busy:
    time.sleep(0.005)
print("SHOWN")
while True:
    time.sleep(1)
'''

ROT_RECTS = [(0, 0, 10, 20), (20, 50, 30, 11), (5, 100, 50, 27), (60, 3, 4, 4)]

TRI_RECTS = [(0, 0, 40, 20, 2), (10, 25, 50, 30, 0), (70, 3, 17, 50, 2), (90, 40, 30, 20, 0), (75, 20, 5, 5, 1)]

COLOURS = (0x000000, 0xFFFFFF, 0xFF0000, 0x303030, 0xE0E0E0, 0x00FF00)
RECTS = [(3, 2, 20, 10, 0), (30, 5, 7, 30, 2), (40, 1, 13, 6, 3), (50, 12, 30, 9, 5), (8, 30, 11, 9, 0), (10, 32, 5, 4, 4)]


def tri_reference():
    img = Image.new("RGB", (W, H), (255, 255, 255))
    px = img.load()
    shown = {0: (0, 0, 0), 1: (255, 255, 255), 2: (255, 0, 0)}
    for x, y, w, h, c in TRI_RECTS:
        for yy in range(y, y + h):
            for xx in range(x, min(x + w, W)):
                px[xx, yy] = shown[c]
    return img


def rotated_reference():
    img = Image.new("RGB", (H, W), (255, 255, 255))
    px = img.load()
    for x, y, w, h in ROT_RECTS:
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                px[xx, yy] = (0, 0, 0)
    return img.transpose(Image.Transpose.ROTATE_270)


def reference(mover_x):
    img = Image.new("RGB", (W, H), (255, 255, 255))
    px = img.load()
    for x, y, w, h, c in RECTS + [(mover_x, 40, 9, 5, 0)]:
        for yy in range(y, y + h):
            for xx in range(x, min(x + w, W)):
                px[xx, yy] = ref.mono_shown(COLOURS[c])
    return img


class EPaper(DriveTestCase):
    BUILD = BUILD

    def trace(self, b):
        entries = b.control("epaper trace clear").split()
        self.assertNotIn("cut", entries)
        out = []
        for e in entries:
            ms, rest = e.split(":", 1)
            out.append((int(ms), rest))
        return out

    def stats(self, b):
        return {k: int(v) for k, v in (f.split("=") for f in b.control("epaper stats").split())}

    def shows(self, b, want):
        path = os.path.join(self.dir, "epaper.png")
        b.control("epaper save %s" % path)
        n, first = ref.differences(path, want)
        self.assertEqual(n, 0, "pixels differ: %r" % (first,))

    def assert_sequences(self, entries, ram_bytes=None, start=("12:", "11:03", "3c:05"), pause=True):
        """One refresh: reset pulse, start sequence, both planes (ram_bytes each, or part of the
        planes when None), refresh command, stop sequence."""
        # The bus's own reset at its construction may come first.
        while len(entries) > 1 and entries[1][1] == "reset":
            entries = entries[1:]
        kinds = [k for _, k in entries]
        self.assertEqual(kinds[0], "reset", kinds)
        self.assertEqual(kinds[1:1 + len(start)], list(start), kinds)
        # The start entry 0x12 carries a 10 ms pause. The delay counts 1/32768 s units, truncated
        # (327 of them: 9.98 ms), and the trace stamps whole milliseconds, so the gap reads 9 when
        # the command lands just after a millisecond begins.
        if pause:
            self.assertGreaterEqual(entries[2][0] - entries[1][0], 9)
        writes = [k for k in kinds if k.startswith(("24:", "26:"))]
        self.assertEqual(sorted(set(w[:3] for w in writes)), ["24:", "26:"], kinds)
        sizes = [int(w[4:]) for w in writes]
        if ram_bytes is None:
            self.assertTrue(all(0 < s for s in sizes) and sum(sizes) < W // 8 * H, kinds)
        else:
            self.assertEqual(sizes, [ram_bytes, ram_bytes], kinds)
        self.assertEqual(kinds[-2:], ["20:", "10:01"], kinds)
        self.assertNotIn("99:", kinds)

    def test_scene_rate_limit_and_sequences_after_the_run(self):
        program = PROGRAM % (W, H, W, H, COLOURS, W, H, RECTS)
        drive_write(self.image, "/code.py", program, self.dir)
        with Board(BUILD, self.dir).start() as b:
            b.control("epaper attach P1_06 P1_05 P1_11 P1_07 %d %d 200" % (W, H))
            b.control("gpio drive P1_04 high")
            b.expect("SIZE %d %d 0.0 False" % (W, H), timeout=30)
            b.expect("R1 True True", timeout=30)
            b.expect("SECOND Refresh too soon", timeout=30)
            b.expect("IDLE1", timeout=30)
            self.shows(b, reference(60))
            self.assert_sequences(self.trace(b), W // 8 * H)
            st = self.stats(b)
            self.assertEqual((st["refreshes"], st["sleeps"], st["ignored"], st["asleep"]), (1, 1, 0, 1), st)
            b.control("gpio drive P1_04 low")
            b.expect("IDLE2", timeout=30)
            self.shows(b, reference(100))
            # Only the changed area is written: the old and new places of the mover, byte-wide.
            self.assert_sequences(self.trace(b))
            b.control("gpio drive P1_04 high")
            # After the run the console is shown again: the supervisor refreshes it once the rate
            # limit allows, with the sequences kept from the run.
            b.expect("Press any key to enter the REPL", timeout=30)
            for _ in range(100):
                st = self.stats(b)
                if st["sleeps"] == 3:
                    break
                b.settle(0.1)
            self.assertEqual((st["refreshes"], st["sleeps"], st["ignored"], st["asleep"]), (3, 3, 0, 1), st)
            self.assert_sequences(self.trace(b), W // 8 * H)

    def test_tricolour_two_byte_lengths_fixed_update_time_and_errors(self):
        program = TRICOLOUR % (W, H, W, H, W, H, TRI_RECTS)
        drive_write(self.image, "/code.py", program, self.dir)
        with Board(BUILD, self.dir).start() as b:
            b.control("epaper attach P1_06 P1_05 P1_11 P1_07 %d %d 0" % (W, H))
            b.control("gpio drive P1_04 high")
            b.expect("ERR rotation Display rotation must be in 90 degree increments", timeout=30)
            b.expect("ERR refresh Invalid refresh_display_command", timeout=30)
            # Read with one-byte lengths the sequence runs past its end.
            b.expect("ERR short Invalid start_sequence", timeout=30)
            b.expect("ERR twice Too many displays", timeout=30)
            b.expect("ERR show .show(x) removed. Use .root_group = x", timeout=30)
            # Without a busy pin the update takes refresh_time.
            b.expect("R1 True True", timeout=30)
            b.expect("STILL True", timeout=30)
            b.expect("IDLE True", timeout=30)
            self.shows(b, tri_reference())
            self.assert_sequences(self.trace(b), W // 8 * H, ("12:", "11:03"))
            b.control("gpio drive P1_04 low")
            b.expect("LOCK True", timeout=30)
            b.expect("LOCKED True", timeout=30)
            self.assertEqual(self.trace(b)[-1][1], "20:")
            b.control("gpio drive P1_04 high")
            b.expect("FREED", timeout=30)
            self.assertEqual([k for _, k in self.trace(b)], ["10:01"])
            b.control("gpio drive P1_04 low")
            # A new start sequence and rate from update_refresh_mode.
            b.expect("MODE True", timeout=30)
            b.expect("DONE", timeout=30)
            # The program ends after DONE: the console's refresh at the end of the run may already
            # have begun after this refresh's stop sequence.
            t = self.trace(b)
            stops = [i for i, (_, k) in enumerate(t) if k == "10:01"]
            self.assertTrue(stops, t)
            self.assert_sequences(t[:stops[0] + 1], None, ("12:", "22:f7"), pause=False)

    def test_rotated_display(self):
        drive_write(self.image, "/code.py", ROTATED % (H, W, W, H, H, W, ROT_RECTS), self.dir)
        with Board(BUILD, self.dir).start() as b:
            b.control("epaper attach P1_06 P1_05 P1_11 P1_07 %d %d" % (W, H))
            b.control("gpio drive P1_04 high")
            b.expect("ROT %d %d 90" % (H, W), timeout=30)
            b.expect("SHOWN", timeout=30)
            self.shows(b, rotated_reference())


if __name__ == "__main__":
    unittest.main()
