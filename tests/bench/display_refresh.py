# A 240x240 RGB565 scene of three layers (a scaled opaque background, a palette bitmap with a
# transparent colour, a 32x32 sprite): full-screen refreshes, then partial refreshes of the moving
# sprite. On the firmware displayio draws it into a BusDisplay on the SPI bus; elsewhere the same
# frames are composed pixel by pixel in Python. Both print a checksum of the last frame.
import sys

W = H = 240
FULL = 40
PARTIAL = 400
BG_PAL = (0x203040, 0x405060)
MID_PAL = (0, 0xFF0000, 0x00FF00, 0x0000FF)
SPRITE_PAL = (0, 0xFFA000, 0x10E010)
bg = bytes(((x // 3 + y // 3) % 2) for y in range(24) for x in range(24))
mid = bytes(((x * y + x) % 4) for y in range(60) for x in range(60))
sprite = bytes((0 if (x - 16) ** 2 + (y - 16) ** 2 > 225 else 1 + (x // 8 + y // 8) % 2) for y in range(32) for x in range(32))


def rgb565_swapped(c):
    v = (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F)
    return ((v & 0xFF) << 8) | (v >> 8)


def row_sum(s, y, row):
    for x in range(W):
        s = (s + row[x] * ((x + 7 * y) % 251 + 1)) & 0xFFFFFFFF
    return s


try:
    import board
    import busdisplay
    import displayio
    import fourwire
    import time
    have_displayio = True
except ImportError:
    have_displayio = False

sprite_x = 100
if have_displayio:
    def tilegrid(pixels, w, h, colours, clear, **kw):
        b = displayio.Bitmap(w, h, len(colours))
        for i, v in enumerate(pixels):
            b[i] = v
        p = displayio.Palette(len(colours))
        for i, c in enumerate(colours):
            p[i] = c
        if clear:
            p.make_transparent(0)
        return displayio.TileGrid(b, pixel_shader=p, **kw)

    displayio.release_displays()
    bus = fourwire.FourWire(board.SPI(), command=board.P1_05, chip_select=board.P1_06, baudrate=32000000)
    display = busdisplay.BusDisplay(bus, b"\x11\x00\x29\x00", width=W, height=H, auto_refresh=False)
    root = displayio.Group()
    back = displayio.Group(scale=10)
    back.append(tilegrid(bg, 24, 24, BG_PAL, False))
    root.append(back)
    root.append(tilegrid(mid, 60, 60, MID_PAL, True, x=30, y=40))
    spr = tilegrid(sprite, 32, 32, SPRITE_PAL, True, x=sprite_x, y=150)
    root.append(spr)
    t0 = time.monotonic()
    for i in range(FULL):
        display.root_group = None
        display.root_group = root
        display.refresh()
    t1 = time.monotonic()
    for i in range(PARTIAL):
        sprite_x = 100 + i % 40
        spr.x = sprite_x
        display.refresh()
    t2 = time.monotonic()
    # `zn-run display_refresh.py --rates` also prints the pixel rates (the partial refreshes
    # redraw the 33 x 32 union of the sprite's old and new places).
    if "--rates" in sys.argv:
        print("full: %d px/s, partial: %d px/s" % (FULL * W * H / max(t1 - t0, 1e-6),
                                                   PARTIAL * 33 * 32 / max(t2 - t1, 1e-6)))
    total = 0
    buf = bytearray(W * 2)
    for y in range(H):
        display.fill_row(y, buf)
        total = row_sum(total, y, [buf[2 * x] | (buf[2 * x + 1] << 8) for x in range(W)])
    displayio.release_displays()
else:
    frame = [[0] * W for _ in range(H)]

    def compose(x1, y1, x2, y2, sx):
        bgc = [rgb565_swapped(c) for c in BG_PAL]
        midc = [rgb565_swapped(c) for c in MID_PAL]
        spc = [rgb565_swapped(c) for c in SPRITE_PAL]
        for y in range(y1, y2):
            row = frame[y]
            for x in range(x1, x2):
                if sx <= x < sx + 32 and 150 <= y < 182:
                    v = sprite[(y - 150) * 32 + x - sx]
                    if v:
                        row[x] = spc[v]
                        continue
                if 30 <= x < 90 and 40 <= y < 100:
                    v = mid[(y - 40) * 60 + x - 30]
                    if v:
                        row[x] = midc[v]
                        continue
                row[x] = bgc[bg[(y // 10) * 24 + x // 10]]

    for i in range(FULL):
        compose(0, 0, W, H, sprite_x)
    for i in range(PARTIAL):
        old = sprite_x
        sprite_x = 100 + i % 40
        lo = min(old, sprite_x)
        compose(lo, 150, max(old, sprite_x) + 32, 182, sprite_x)
    total = 0
    for y in range(H):
        total = row_sum(total, y, frame[y])
print(total)
