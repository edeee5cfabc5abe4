# terminalio.Terminal over the built-in font: control characters, escape sequences (with
# out-of-range and cut-off parameters), the status-bar title, scrolling by the ring origin, and
# fontio's glyph records.
import displayio
import fontio
import terminalio

FONT = terminalio.FONT
SPACE = 0


def grid(w, h):
    return displayio.TileGrid(FONT.bitmap, pixel_shader=displayio.Palette(2), width=w, height=h, tile_width=6, tile_height=12)


def row_text(g, y):
    return "".join(chr(g[x, y] + 32) for x in range(g.width))





print(type(FONT) is fontio.BuiltinFont, FONT.get_bounding_box())
g65 = FONT.get_glyph(65)
print(type(g65).__name__, g65.tile_index, g65.width, g65.height, g65.dx, g65.dy, g65.shift_x, g65.shift_y)
print(g65.bitmap is FONT.bitmap, tuple(g65)[1:], FONT.get_glyph(0x7F), FONT.get_glyph(0x20AC), FONT.get_glyph(32).tile_index)
try:
    FONT.get_glyph("A")
except TypeError as e:
    print("TypeError", e)

g = grid(8, 3)
bar = grid(6, 1)
t = terminalio.Terminal(g, FONT, status_bar=bar)
print(t.cursor_x, t.cursor_y, [row_text(g, y) for y in range(3)])
print(t.write(b"ab\r\n"), t.cursor_x, t.cursor_y, row_text(g, 0))
t.write(b"cd")
print(t.cursor_x, t.cursor_y, row_text(g, 1))
# Backspace moves left without erasing; BEL and other controls are ignored.
t.write(b"\x08\x08\x08\x07\x01x")
print(t.cursor_x, row_text(g, 1))
# A tab at column 6 of 8 wraps onto the next row.
t.write(b"\r\n123456\t")
print(t.cursor_x, t.cursor_y, repr(row_text(g, 2)))
# Clear the screen, then place the cursor (1-based row;column, clamped to the grid).
t.write(b"\x1b[2J")
print(t.cursor_x, t.cursor_y, [row_text(g, y) for y in range(3)])
for seq in (b"\x1b[2;5H", b"\x1b[0;0H", b"\x1b[99;99H", b"\x1b[99999999;3H", b"\x1b[3D", b"\x1b[9999D", b"\x1b[1;8H\x1b[3D"):
    t.write(seq)
    print(seq[1:], t.cursor_x, t.cursor_y)
# Erase to the end of the row keeps the cursor.
t.write(b"\x1b[1;1HABCDEFGH\x1b[1;3H\x1b[K")
print(t.cursor_x, t.cursor_y, row_text(g, 0))
# Unknown and private sequences are consumed through their final byte; a lone ESC at the end too.
t.write(b"\x1b[1;1H\x1b[?25lZ\x1b[5mY\x1bqW\x1b")
print(t.cursor_x, row_text(g, 0))
# The title goes to the status bar (cleared first); other commands and extra text are dropped.
t.write(b"\x1b]0;Hello world\x1b\\")
print(repr(row_text(bar, 0)), t.cursor_x)
t.write(b"\x1b]2;Nope\x1b\\")
print(repr(row_text(bar, 0)))
t.write(b"\x1b]0;Hi\x1b\\")
print(repr(row_text(bar, 0)))
# UTF-8: a character the font lacks is skipped without moving; a cut-off sequence is harmless.
t.write(b"\x1b[1;1H")
t.write("\u20ac!".encode())
t.write(b"\xe2\x82")
print(t.cursor_x, row_text(g, 0))
# Scrolling: lines written past the bottom move the ring origin.
t.write(b"\x1b[2J")
for i in range(5):
    t.write(b"\r\nline%d" % i)
print(t.cursor_x, t.cursor_y, [row_text(g, y) for y in range(3)])
print(t.write("é".encode()), isinstance(t, terminalio.Terminal))
# Argument checks.
for args, kw in (((bar, FONT), {}), ((grid(1, 1), FONT), {}), ((g, 3), {}), (("x", FONT), {}), ((g, FONT), {"status_bar": 5})):
    try:
        terminalio.Terminal(*args, **kw)
        print("ok")
    except Exception as e:
        print(type(e).__name__, e)
