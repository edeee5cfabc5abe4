# sharpdisplay.SharpMemoryFramebuffer's buffer layout (the write command itself) and
# framebufferio.FramebufferDisplay's checks, on the board's SPI bus without a panel.
import board
import displayio
import framebufferio
import sharpdisplay


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


displayio.release_displays()
spi = board.SPI()
fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.P1_06, 400, 240)
m = memoryview(fb)
print(len(m), hex(m[0]), hex(m[1]), hex(m[1 + 52]), hex(m[1 + 51]), hex(m[1 + 239 * 52]), m[len(m) - 1])
show("second bus", lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.P1_07, 8, 8))
def write_into():
    m[5] = 1


show("writable", write_into)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
print(d.width, d.height, d.rotation, d.auto_refresh, d.framebuffer is fb, d.root_group is displayio.VELVANE_TERMINAL)
print(d.refresh())
g = displayio.Group()
d.root_group = g
print(d.root_group is g)
show("used group", lambda: setattr(d, "root_group", displayio.VELVANE_TERMINAL) or d.root_group is displayio.VELVANE_TERMINAL)
d.root_group = None
print(d.root_group)
show("not a group", lambda: setattr(d, "root_group", 5))
show("second display", lambda: framebufferio.FramebufferDisplay(fb))
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.P1_06, 176, 176, jdi_display=True)
m = memoryview(fb)
print(len(m), hex(m[0]), hex(m[1]), hex(m[1 + 90]))
show("rotation 45", lambda: framebufferio.FramebufferDisplay(fb, rotation=45))
fb.deinit()
fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.P1_06, 400, 240)
d = framebufferio.FramebufferDisplay(fb, rotation=90, auto_refresh=False)
print(d.width, d.height, d.rotation)
displayio.release_displays()
show("not a framebuffer", lambda: framebufferio.FramebufferDisplay(bytearray(10)))
show("height", lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.P1_06, 8, 5000))
displayio.release_displays()
