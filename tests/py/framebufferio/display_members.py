# framebufferio.FramebufferDisplay's members beyond the basics: show, brightness (the Sharp
# framebuffer has none to adjust), fill_row's checks, and refresh with its pacing keywords.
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
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.P1_06, 64, 16)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
show("show", lambda: d.show(displayio.Group()))
show("brightness", lambda: d.brightness)


def set_brightness(v):
    d.brightness = v


show("brightness 0.5", lambda: set_brightness(0.5))
show("brightness 2", lambda: set_brightness(2))
show("fill_row bytes", lambda: d.fill_row(0, bytes(200)))
show("fill_row row", lambda: d.fill_row(16, bytearray(200)))
show("fill_row depth", lambda: d.fill_row(0, bytearray(200)))
show("refresh", lambda: d.refresh())
show("refresh paced", lambda: d.refresh(target_frames_per_second=2, minimum_frames_per_second=0))
show("refresh no pace", lambda: d.refresh(target_frames_per_second=0))
show("refresh positional", lambda: d.refresh(60))
