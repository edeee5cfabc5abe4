"""Reads the display console off a panel's PNG with the firmware's own font bitmap and logo
(parsed from their sources): every text cell must be one glyph drawn exactly, white on black, and
the whole picture must equal the reference drawn from the text found, the logo and black
elsewhere."""

import os
import re

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def _words(path, name):
    src = open(os.path.join(ROOT, path)).read()
    body = src[src.index(name):]
    body = body[body.index("{") + 1:body.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", body)]


def _bits(words, stride_words, width, height, bpp):
    """Pixel values of a packed bitmap (rows of stride words, little-endian, first pixel high)."""
    rows = []
    for y in range(height):
        raw = b"".join(w.to_bytes(4, "little") for w in words[y * stride_words:(y + 1) * stride_words])
        per = 8 // bpp
        rows.append([(raw[x // per] >> (8 - bpp * (x % per + 1))) & ((1 << bpp) - 1) for x in range(width)])
    return rows


FONT = _bits(_words("shared-module/fontio/font_6x12.cpp", "supervisor_terminal_font_bitmap_data"), 18, 570, 12, 1)
LOGO = _bits(_words("supervisor/shared/display/display.cpp", "pelaro_bitmap_data"), 2, 12, 12, 4)
LOGO_COLOURS = _words("supervisor/shared/display/display.cpp", "pelaro_colours")
GLYPHS = {}
for i in range(95):
    GLYPHS[tuple(tuple(FONT[y][i * 6:i * 6 + 6]) for y in range(12))] = chr(32 + i)


def rgb565_shown(c):
    r, g, b = (c >> 19) & 0x1F, (c >> 10) & 0x3F, (c >> 3) & 0x1F
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def read_grid(img, x0, y0, cols, rows, scale):
    """Text of a grid of glyph cells at (x0, y0), in display pixels; None for a cell that is no glyph."""
    px = img.load()
    lines = []
    for r in range(rows):
        line = []
        for c in range(cols):
            cell = []
            for y in range(12):
                row = []
                for x in range(6):
                    v = px[x0 + (c * 6 + x) * scale, y0 + (r * 12 + y) * scale]
                    row.append(1 if v == (255, 255, 255) else 0 if v == (0, 0, 0) else 2)
                cell.append(tuple(row))
            line.append(GLYPHS.get(tuple(cell)))
        lines.append(line)
    return lines


def layout(width, height, scale):
    """(scroll area x, y, columns, rows), (status bar x, y, columns), in scaled pixels."""
    w, h = width // scale, height // scale
    cols, rows = max(1, w // 6), max(2, h // 12)
    bar = (w - 13) // 6
    return (w - cols * 6, h - (rows - 1) * 12, cols, rows - 1), (w - bar * 6, 0, bar)


def render(width, height, scale, area_lines, bar_line):
    img = Image.new("RGB", (width, height), (0, 0, 0))
    px = img.load()

    def block(x, y, colour):
        for dy in range(scale):
            for dx in range(scale):
                if x * scale + dx < width and y * scale + dy < height:
                    px[x * scale + dx, y * scale + dy] = colour

    (ax, ay, cols, rows), (bx, by, bcols) = layout(width, height, scale)
    for gx, gy, lines in ((ax, ay, area_lines), (bx, by, [bar_line])):
        for r, line in enumerate(lines):
            for c, ch in enumerate(line):
                i = ord(ch) - 32
                for y in range(12):
                    for x in range(6):
                        block(gx + c * 6 + x, gy + r * 12 + y, (255, 255, 255) if FONT[y][i * 6 + x] else (0, 0, 0))
    for y in range(12):
        for x in range(12):
            if LOGO[y][x]:
                block(x, y, rgb565_shown(LOGO_COLOURS[LOGO[y][x] - 1]))
    return img


def read_console(png_path, scale):
    """(lines of the text area, the status line, the picture it must equal)."""
    img = Image.open(png_path).convert("RGB")
    (ax, ay, cols, rows), (bx, by, bcols) = layout(img.width, img.height, scale)
    area = read_grid(img, ax * scale, ay * scale, cols, rows, scale)
    bar = read_grid(img, bx * scale, by * scale, bcols, 1, scale)[0]
    for line in area + [bar]:
        if None in line:
            raise AssertionError("a cell that is no glyph of the font: %r" % ["".join(c or "?" for c in l) for l in area])
    area = ["".join(line) for line in area]
    bar = "".join(bar)
    return area, bar, img, render(img.width, img.height, scale, area, bar)
