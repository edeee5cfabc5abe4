// A write-only text stream drawing glyph tiles into a TileGrid, with a status-bar grid for the
// operating-system command that sets the title.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"

typedef struct {
    zn_obj_base_t base;
    zn_obj_t font; // a BuiltinFont or an OnDiskFont
    uint16_t cursor_x;
    uint16_t cursor_y;
    displayio_tilegrid_t *scroll_area;
    displayio_tilegrid_t *status_bar;
    uint16_t status_x;
    uint16_t status_y;
    uint16_t first_row;
    uint16_t vt_scroll_top;
    uint16_t vt_scroll_end;
    uint16_t osc_command;
    bool in_osc_command;
} terminalio_terminal_obj_t;

extern const zn_obj_type_t terminalio_terminal_type;

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              zn_obj_t font, displayio_tilegrid_t *status_bar);
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const byte *data, size_t len, int *errcode);
uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self);
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self);
void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self);

// The font's tile for a code point (0xFFFF: missing) and whether it takes two cells.
uint16_t terminalio_terminal_get_glyph_index(zn_obj_t font, uint32_t codepoint, bool *full_width);
// Gives back an OnDiskFont glyph slot that a cell no longer shows; nothing for other fonts.
void terminalio_terminal_release_glyph(zn_obj_t font, uint16_t tile);
