// The Terminal: characters become glyph tiles; the scroll area is a ring of rows whose first
// visible row is the grid's top_left y, so scrolling moves the origin and copies nothing.
#include "shared-module/terminalio/Terminal.h"

#include "shared-module/fontio/BuiltinFont.h"

// The OnDiskFont's glyph cache, when lvfontio is in this build.
extern int16_t terminalio_ondiskfont_cache_glyph(zn_obj_t font, uint32_t codepoint, bool *full_width) __attribute__((weak));
extern void terminalio_ondiskfont_release_glyph(zn_obj_t font, uint16_t slot) __attribute__((weak));

// Clears full_width first, so it is defined on each path. The two font kinds report a missing
// glyph differently, 255 or a negative slot, and both become 0xFFFF, so callers test one value.
uint16_t terminalio_terminal_get_glyph_index(zn_obj_t font, uint32_t codepoint, bool *full_width) {
    *full_width = false;
    if (zn_obj_is_type(font, &fontio_builtinfont_type)) {
        uint8_t i = fontio_builtinfont_get_glyph_index(static_cast<const fontio_builtinfont_t *>(ZN_OBJ_TO_PTR(font)),
                                                       static_cast<zn_int_t>(codepoint));
        return i == 255 ? 0xFFFF : i;
    }
    // A weak function that was not linked in has a null address, so it has to be tested before the
    // call.
    if (terminalio_ondiskfont_cache_glyph) {
        int16_t slot = terminalio_ondiskfont_cache_glyph(font, codepoint, full_width);
        return slot < 0 ? 0xFFFF : static_cast<uint16_t>(slot);
    }
    return 0xFFFF;
}

void terminalio_terminal_release_glyph(zn_obj_t font, uint16_t tile) {
    if (terminalio_ondiskfont_release_glyph && !zn_obj_is_type(font, &fontio_builtinfont_type)) {
        terminalio_ondiskfont_release_glyph(font, tile);
    }
}

namespace {

// x and y point at the Terminal's own cursor fields, so moving through this struct moves the real
// cursor. It lets the scroll area and the status bar share the drawing code below.
struct cell_cursor {
    displayio_tilegrid_t *grid;
    uint16_t *x;
    uint16_t *y;
    bool ring; // rows wrap round (the scroll area); the status bar just runs out
};

// The grid is null when the terminal has no status bar; callers check that before using the
// cursor.
cell_cursor cursor_of(terminalio_terminal_obj_t *self, bool on_status_bar) {
    if (on_status_bar) {
        return {self->status_bar, &self->status_x, &self->status_y, false};
    }
    return {self->scroll_area, &self->cursor_x, &self->cursor_y, true};
}

bool cursor_inside(const cell_cursor &c) {
    return *c.x < c.grid->width_in_tiles && *c.y < c.grid->height_in_tiles;
}

// Steps one cell, going to column 0 of the next row after the last column. In a scroll area of 4
// rows, row 3 is followed by row 0. The status bar's y stops at the grid height instead, which
// makes cursor_inside false, so further text is dropped.
void wrap_cursor(const cell_cursor &c) {
    if (++*c.x >= c.grid->width_in_tiles) {
        *c.x = 0;
        ++*c.y;
    }
    if (c.ring && *c.y >= c.grid->height_in_tiles) {
        *c.y = 0;
    }
}

// Gives back the glyph of the cell about to be overwritten. It must run before put_tile, which
// replaces the tile number and moves the cursor on.
void release_cell(terminalio_terminal_obj_t *self, const cell_cursor &c) {
    if (cursor_inside(c)) {
        terminalio_terminal_release_glyph(self->font, common_hal_displayio_tilegrid_get_tile(c.grid, *c.x, *c.y));
    }
}

void put_tile(const cell_cursor &c, uint16_t tile) {
    // A tile number beyond the bitmap leaves the cell as it was, but the cursor still advances.
    if (cursor_inside(c) && tile < c.grid->tiles_in_bitmap) {
        common_hal_displayio_tilegrid_set_tile(c.grid, *c.x, *c.y, tile);
    }
    wrap_cursor(c);
}

} // namespace

static void terminalio_terminal_set_tile(terminalio_terminal_obj_t *self, bool on_status_bar, uint32_t codepoint, bool release) {
    cell_cursor c = cursor_of(self, on_status_bar);
    if (c.grid == nullptr || !cursor_inside(c)) {
        return;
    }
    if (release) {
        release_cell(self, c);
    }
    bool full_width;
    uint16_t tile = terminalio_terminal_get_glyph_index(self->font, codepoint, &full_width);
    // A character without a glyph takes up no cell: the cursor stays where it is.
    if (tile == 0xFFFF) {
        return;
    }
    // A full-width glyph needs two cells in one row. At x 9 of a 10-column grid, 9 + 1 >= 10, so a
    // space fills the last cell and both halves go to the start of the next row.
    if (full_width && *c.x + 1u >= c.grid->width_in_tiles) {
        bool unused;
        put_tile(c, terminalio_terminal_get_glyph_index(self->font, ' ', &unused));
        if (release) {
            // The space moved the cursor, so the cell now under it has its own old glyph to give
            // back.
            release_cell(self, c);
        }
    }
    put_tile(c, tile);
    if (full_width) {
        if (release) {
            release_cell(self, c);
        }
        // The right half of a full-width glyph is the tile after the left half.
        put_tile(c, static_cast<uint16_t>(tile + 1));
    }
}

// Spaces from the cursor until it is back at (0, 0).
static void fill_with_spaces(terminalio_terminal_obj_t *self, bool on_status_bar, bool release) {
    cell_cursor c = cursor_of(self, on_status_bar);
    if (c.grid == nullptr) {
        return;
    }
    *c.x = 0;
    *c.y = 0;
    // Counted in 32 bits because the product of two 16-bit sizes may not fit in 16: 300 by 300 is
    // 90000 cells.
    uint32_t cells = static_cast<uint32_t>(c.grid->width_in_tiles) * c.grid->height_in_tiles;
    for (uint32_t i = 0; i < cells; i++) {
        terminalio_terminal_set_tile(self, on_status_bar, ' ', release);
        if (!c.ring && *c.y >= c.grid->height_in_tiles) {
            break;
        }
    }
    *c.x = 0;
    *c.y = 0;
}

void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self) {
    if (self->status_bar != nullptr) {
        fill_with_spaces(self, true, true);
    }
}

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              zn_obj_t font, displayio_tilegrid_t *status_bar) {
    self->font = font;
    self->scroll_area = scroll_area;
    self->status_bar = status_bar;
    self->cursor_x = self->cursor_y = 0;
    self->status_x = self->status_y = 0;
    self->first_row = 0;
    self->vt_scroll_top = 0;
    // The scroll region's end is counted from the top visible row, so height - 1 is the bottom
    // one.
    self->vt_scroll_end = static_cast<uint16_t>(scroll_area->height_in_tiles - 1);
    self->osc_command = 0;
    self->in_osc_command = false;
    // Nothing is released here, since no cell has yet taken a glyph through this terminal.
    fill_with_spaces(self, false, false);
    if (status_bar != nullptr) {
        fill_with_spaces(self, true, false);
    }
    // With row 1 as the origin, row 0, where the cursor is, becomes the bottom visible row. Text
    // therefore starts at the bottom and each new line scrolls up. For 4 rows the order on screen
    // is 1, 2, 3, 0.
    common_hal_displayio_tilegrid_set_top_left(scroll_area, 0, 1);
}

namespace {

// One UTF-8 character from [p, end): its code point and length; a stray continuation byte or a
// sequence cut short by the end counts as one byte of its own value.
uint32_t next_char(const byte *p, const byte *end, size_t *len) {
    uint32_t c = *p;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n > static_cast<size_t>(end - p)) {
        n = 1;
    }
    if (n > 1) {
        // Keeps the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for 2, 3 and 4 bytes.
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        c &= 0x3Fu >> (n - 1);
        for (size_t i = 1; i < n; i++) {
            // Consumes just the bytes before the one that broke the sequence, so that byte is read
            // again as a character of its own: C3 41 gives U+FFFD and then 'A'.
            if ((p[i] & 0xC0) != 0x80) {
                *len = i;
                return 0xFFFD;
            }
            c = (c << 6) | (p[i] & 0x3Fu);
        }
    }
    *len = n;
    return c;
}

// Up to five decimal digits from *p (never past end or limit), as a signed 16-bit value.
int16_t read_number(const byte **p, const byte *end) {
    // Five digits reach 99999 at most, which fits in 32 bits and is then capped at 32767. With no
    // digit at *p the result is 0 and p does not move.
    int32_t v = 0;
    for (int i = 0; i < 5 && *p < end && **p >= '0' && **p <= '9'; i++, (*p)++) {
        v = v * 10 + (**p - '0');
    }
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v);
}

} // namespace

static void clear_to_end_of_row(terminalio_terminal_obj_t *self) {
    displayio_tilegrid_t *g = self->scroll_area;
    uint16_t x = self->cursor_x, y = self->cursor_y;
    while (self->cursor_x < g->width_in_tiles && self->cursor_y == y) {
        terminalio_terminal_set_tile(self, false, ' ', true);
    }
    // Writing the spaces moved the real cursor, so its position is put back.
    self->cursor_x = x;
    self->cursor_y = y;
}

static void clear_screen(terminalio_terminal_obj_t *self) {
    // Resetting the origin makes grid row 0 the top visible row, which is where the fill below
    // leaves the cursor.
    common_hal_displayio_tilegrid_set_top_left(self->scroll_area, 0, 0);
    fill_with_spaces(self, false, true);
}

// Row and column count from 1 and are clamped to the grid, so a missing parameter, read as 0,
// means the first. The row is relative to the visible top: with 10 rows and top_left_y 7, row 5 is
// grid row (7 + 4) % 10 = 1.
static void move_to(terminalio_terminal_obj_t *self, int16_t row, int16_t column) {
    displayio_tilegrid_t *g = self->scroll_area;
    int32_t r = row < 1 ? 1 : row, col = column < 1 ? 1 : column;
    if (r > g->height_in_tiles) {
        r = g->height_in_tiles;
    }
    if (col > g->width_in_tiles) {
        col = g->width_in_tiles;
    }
    self->cursor_x = static_cast<uint16_t>(col - 1);
    self->cursor_y = static_cast<uint16_t>((g->top_left_y + static_cast<uint32_t>(r - 1)) % g->height_in_tiles);
}

// The control sequence after ESC [: parameters, then the final byte. Returns the next byte.
static const byte *control_sequence(terminalio_terminal_obj_t *self, const byte *esc, const byte *end) {
    const byte *p = esc + 2;
    int16_t n1 = read_number(&p, end), n2 = 0;
    // Reads up to two more numbers, within 12 bytes of the ESC. The first is kept as n2; the
    // second is read just to get past it. "ESC[5;10H" gives n1 5 and n2 10.
    for (int k = 0; k < 2 && p < end && *p == ';' && p - esc <= 11; k++) {
        p++;
        const byte *limit = end - esc > 12 ? esc + 12 : end;
        int16_t n = read_number(&p, limit);
        if (k == 0) {
            n2 = n;
        }
    }
    // Parameter and intermediate bytes of sequences this terminal does not know (for example the
    // private ones after "?") are skipped through the final byte.
    while (p < end && (*p < 0x40 || *p > 0x7E)) {
        p++;
    }
    // Without a final byte the sequence uses up the rest of the data and has no effect.
    if (p >= end) {
        return end;
    }
    switch (*p) {
        case 'D': {
            // Worked out in a signed type so that it can stop at column 0: x 3 moved left by 5
            // gives -2, stored as 0.
            int32_t x = static_cast<int32_t>(self->cursor_x) - n1;
            self->cursor_x = static_cast<uint16_t>(x < 0 ? 0 : x);
            break;
        }
        case 'H':
            move_to(self, n1, n2);
            break;
        case 'J':
            if (n1 == 2) {
                clear_screen(self);
            }
            break;
        case 'K':
            clear_to_end_of_row(self);
            break;
        default:
            break;
    }
    return p + 1;
}

// An escape sequence at esc (the ESC byte): returns the first byte after what it consumes.
static const byte *escape_sequence(terminalio_terminal_obj_t *self, const byte *esc, const byte *end) {
    if (esc + 1 >= end) {
        return esc + 1;
    }
    if (esc[1] == '[') {
        return control_sequence(self, esc, end);
    }
    if (esc[1] == ']') {
        const byte *p = esc + 2;
        int16_t n = read_number(&p, end);
        if (p < end && *p == ';') {
            // The command's state lives in the object, so its text may continue in later writes
            // until the terminator arrives.
            self->in_osc_command = true;
            self->osc_command = static_cast<uint16_t>(n);
            return p + 1;
        }
    }
    // For an unknown sequence just the ESC is dropped; the bytes after it are handled as ordinary
    // text.
    return esc + 1;
}

// One character of an operating-system command: the title goes to the status bar.
static const byte *osc_character(terminalio_terminal_obj_t *self, const byte *p, const byte *end) {
    if (*p == 0x1B && p + 1 < end && p[1] == '\\') {
        self->in_osc_command = false;
        // Putting the status cursor back to (0, 0) marks the next title as a new one.
        self->status_x = self->status_y = 0;
        return p + 2;
    }
    size_t n;
    uint32_t c = next_char(p, end, &n);
    displayio_tilegrid_t *bar = self->status_bar;
    // Only command 0 is drawn; the text of other commands is consumed silently, as is title text
    // that no longer fits in the bar.
    if (self->osc_command == 0 && bar != nullptr && self->status_y < bar->height_in_tiles) {
        // A cursor at (0, 0) means the title is just starting, so the old one is erased first.
        if (self->status_x == 0 && self->status_y == 0) {
            fill_with_spaces(self, true, true);
        }
        terminalio_terminal_set_tile(self, true, c, true);
    }
    return p + n;
}

static void scroll_if_needed(terminalio_terminal_obj_t *self, uint16_t previous_row) {
    displayio_tilegrid_t *g = self->scroll_area;
    uint16_t h = g->height_in_tiles;
    if (self->cursor_x >= g->width_in_tiles) {
        self->cursor_x = 0;
        self->cursor_y++;
    }
    // A line feed increments cursor_y without a bound; this brings it back into the ring.
    self->cursor_y = static_cast<uint16_t>(self->cursor_y % h);
    if (self->cursor_y == previous_row) {
        return;
    }
    // The cursor has run off the bottom when the row before it is the last visible one. With 10
    // rows and top_left_y 3 the last visible row is (3 + 9) % 10 = 2, so reaching row 3 scrolls:
    // the origin becomes 4 and row 3 is shown at the bottom.
    uint16_t above = static_cast<uint16_t>((self->cursor_y + h - 1u) % h);
    if (above != (g->top_left_y + self->vt_scroll_end) % h) {
        return;
    }
    if (self->vt_scroll_top == 0 && self->vt_scroll_end == h - 1) {
        common_hal_displayio_tilegrid_set_top_left(g, 0, static_cast<uint16_t>((self->cursor_y + 1u) % h));
    }
    // The row brought in at the bottom still holds the oldest line and must be blanked. As a
    // result, a line feed that scrolls also returns the cursor to column 0.
    self->cursor_x = 0;
    clear_to_end_of_row(self);
}

// Takes all the data and returns len, also when there is no scroll area to draw on. An open
// operating-system command gets the characters first; otherwise each character is drawn or acted
// on, then checked for scrolling.
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const byte *data, size_t len, int *errcode) {
    (void)errcode;
    if (self->scroll_area == nullptr) {
        return len;
    }
    const byte *p = data, *end = data + len;
    while (p < end) {
        if (self->in_osc_command) {
            p = osc_character(self, p, end);
            continue;
        }
        uint16_t row = self->cursor_y;
        size_t n;
        uint32_t c = next_char(p, end, &n);
        if (c == 0x1B) {
            p = escape_sequence(self, p, end);
            // Skips the scroll check on purpose. A move to the top visible row puts the cursor
            // right after the bottom row in the ring, which scroll_if_needed would take for
            // running off the end.
            continue;
        }
        p += n;
        if (c == 8) {
            // Backspace moves left without erasing and does not go back to the row above.
            if (self->cursor_x > 0) {
                self->cursor_x--;
            }
        } else if (c == 9) {
            // Four spaces, each of which may take the cursor onto the next row.
            for (int i = 0; i < 3; i++) {
                terminalio_terminal_set_tile(self, false, ' ', true);
                scroll_if_needed(self, row);
                row = self->cursor_y;
            }
            // The fourth space gets its scroll check from the shared call at the end of the loop,
            // with row already updated for it.
            terminalio_terminal_set_tile(self, false, ' ', true);
        } else if (c == 10) {
            self->cursor_y++;
        } else if (c == 13) {
            self->cursor_x = 0;
        } else if (c >= 32) {
            terminalio_terminal_set_tile(self, false, c, true);
        }
        scroll_if_needed(self, row);
    }
    return len;
}

uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self) { return self->cursor_x; }
// This is a row of the grid, not of the screen: with 10 rows and top_left_y 7, a value of 1 is the
// fifth visible row.
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self) { return self->cursor_y; }
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self) { return self->scroll_area != nullptr; }
