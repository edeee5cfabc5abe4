// The supervisor's display console: the root group shown on every display (the console's text
// area, the logo and the status line), and the layout that sizes the text grids for a display.
// The objects are the firmware's own, in static storage; only the tile block (and a font read from
// the drive) live on the port heap, so the console keeps working between program runs.
#include <string.h>

#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/terminalio/Terminal.h"
#include "supervisor/port.h"
#include "supervisor/shared/display/terminal_hooks.h"
#include "supervisor/shared/settings.h"

// A font file from the drive, when lvfontio is in this build.
extern bool supervisor_display_open_file_font(uint16_t cells, uint16_t *glyph_w, uint16_t *glyph_h,
                                              zn_obj_t *font, zn_obj_t *bitmap) __attribute__((weak));
extern void supervisor_display_close_file_font(void) __attribute__((weak));
extern bool supervisor_display_font_size(uint16_t *glyph_w, uint16_t *glyph_h) __attribute__((weak));

displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid;
displayio_tilegrid_t supervisor_terminal_status_bar_text_grid;
displayio_tilegrid_t supervisor_pelaro_sprite;
displayio_palette_t supervisor_terminal_color;
displayio_palette_t pelaro_palette;
displayio_bitmap_t pelaro_bitmap;
terminalio_terminal_obj_t supervisor_terminal;
static zn_obj_t splash_items[3];
static zn_obj_list_t splash_members = {{&zn_type_list}, 3, 0, splash_items};
// Valid (empty, scale 2, read-only) before start-up fills it, so displayio.VELVANE_TERMINAL can
// always be used.
displayio_group_t velvane_splash = {
    {&displayio_group_type}, ZN_OBJ_FROM_PTR(&splash_members), {}, {0, 0, 0, 0, nullptr}, nullptr, 0, 0, 2,
    false, false, false, false, true};
static _displayio_color_t terminal_colors[2];
static _displayio_color_t logo_colors[7];
static uint8_t *tile_block;
static bool objects_ready;

// The logo: a 12 x 12 picture of 4-bit values, two pixels a byte, the first in the high nibble.
// 0 is clear; 1-6 are the colours below.
static const uint32_t pelaro_bitmap_data[12 * 2] = {
    0x00000000, 0x00000000, 0x00111100, 0x00000000, 0x11222211, 0x00000001, 0x22333322, 0x00000012,
    0x33444433, 0x00000023, 0x44555544, 0x00000034, 0x55666655, 0x00000045, 0x66000066, 0x00000056,
    0x00000000, 0x00000006, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
};
static const uint32_t pelaro_colours[6] = {0x6A1B9A, 0x3949AB, 0x039BE5, 0x00ACC1, 0x43A047, 0xFDD835};

static void static_palette(displayio_palette_t *p, _displayio_color_t *colors, uint32_t count) {
    memset(colors, 0, count * sizeof(*colors));
    p->base.type = &displayio_palette_type;
    p->colors = colors;
    p->color_count = count;
    p->needs_refresh = true;
    p->dither = false;
}

// Builds the constant objects once, at start-up.
void supervisor_display_init(void) {
    if (objects_ready) {
        return;
    }
    static_palette(&supervisor_terminal_color, terminal_colors, 2);
    common_hal_displayio_palette_set_color(&supervisor_terminal_color, 0, 0x000000);
    common_hal_displayio_palette_set_color(&supervisor_terminal_color, 1, 0xFFFFFF);
    static_palette(&pelaro_palette, logo_colors, 7);
    common_hal_displayio_palette_make_transparent(&pelaro_palette, 0);
    for (uint32_t i = 0; i < 6; i++) {
        common_hal_displayio_palette_set_color(&pelaro_palette, i + 1, pelaro_colours[i]);
    }
    pelaro_bitmap.base.type = &displayio_bitmap_type;
    common_hal_displayio_bitmap_construct_from_buffer(&pelaro_bitmap, 12, 12, 4, const_cast<uint32_t *>(pelaro_bitmap_data), true);
    zn_obj_t font_bitmap = ZN_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
    displayio_tilegrid_t *grids[3] = {&supervisor_terminal_scroll_area_text_grid, &supervisor_pelaro_sprite,
                                      &supervisor_terminal_status_bar_text_grid};
    for (displayio_tilegrid_t *g : grids) {
        g->base.type = &displayio_tilegrid_type;
    }
    common_hal_displayio_tilegrid_construct(&supervisor_pelaro_sprite, ZN_OBJ_FROM_PTR(&pelaro_bitmap), 1, 1,
                                            ZN_OBJ_FROM_PTR(&pelaro_palette), 1, 1, 12, 12, 0, 0, 0);
    for (size_t i = 0; i < 3; i += 2) {
        displayio_tilegrid_t *g = grids[i];
        common_hal_displayio_tilegrid_construct(g, font_bitmap, 95, 1, ZN_OBJ_FROM_PTR(&supervisor_terminal_color), 1, 1, 6,
                                                12, 0, 0, 0);
    }
    velvane_splash.readonly = false;
    for (size_t i = 0; i < 3; i++) {
        common_hal_displayio_group_insert(&velvane_splash, i, ZN_OBJ_FROM_PTR(grids[i]));
    }
    velvane_splash.readonly = true;
    supervisor_terminal.base.type = &terminalio_terminal_type;
    objects_ready = true;
}

// Places a text grid over tiles of the block and the font's bitmap, with everything redrawn.
static void place_grid(displayio_tilegrid_t *g, zn_obj_t bitmap, uint16_t tiles_in_bitmap, uint8_t *tiles, uint16_t columns,
                       uint16_t rows, uint16_t glyph_w, uint16_t glyph_h, int16_t x, int16_t y) {
    g->bitmap = bitmap;
    g->bitmap_width_in_tiles = tiles_in_bitmap;
    g->tiles_in_bitmap = tiles_in_bitmap;
    g->width_in_tiles = columns;
    g->height_in_tiles = rows;
    g->tile_width = glyph_w;
    g->tile_height = glyph_h;
    g->pixel_width = static_cast<uint16_t>(columns * glyph_w);
    g->pixel_height = static_cast<uint16_t>(rows * glyph_h);
    g->top_left_x = 0;
    g->top_left_y = 0;
    g->inline_tiles = false;
    g->tiles = tiles;
    common_hal_displayio_tilegrid_set_x(g, x);
    common_hal_displayio_tilegrid_set_y(g, y);
    if (g->absolute_transform != nullptr) {
        displayio_tilegrid_update_transform(g, g->absolute_transform);
    }
    common_hal_displayio_tilegrid_set_bitmap(g, bitmap);
}

static uint16_t terminal_scale(uint16_t width_px, uint16_t glyph_w) {
    uint16_t scale = width_px / glyph_w > 120 ? 2 : 1;
    int32_t setting;
    // A scale from the settings must leave room for one glyph; anything else keeps the default.
    if (settings_get_int("VELVANEIO_TERMINAL_SCALE", &setting) == SETTINGS_OK && setting >= 1 && setting <= 255 &&
        static_cast<uint32_t>(setting) * glyph_w <= width_px) {
        scale = static_cast<uint16_t>(setting);
    }
    return scale;
}

static void set_splash_scale(uint16_t scale) {
    velvane_splash.readonly = false;
    common_hal_displayio_group_set_scale(&velvane_splash, scale);
    velvane_splash.readonly = true;
}

void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {
    if (tile_block != nullptr) {
        return;
    }
    supervisor_display_init();
    uint16_t gw = 6, gh = 12;
    uint16_t fw, fh;
    // A font file on the drive sets the cell size (only its size is read here).
    bool file_font = supervisor_display_font_size && supervisor_display_font_size(&fw, &fh);
    if (file_font) {
        gw = fw;
        gh = fh;
    }
    zn_obj_t font = ZN_OBJ_FROM_PTR(const_cast<fontio_builtinfont_t *>(&supervisor_terminal_font));
    zn_obj_t bitmap = ZN_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
    uint16_t tiles_in_bitmap = 95;
    uint16_t scale = terminal_scale(width_px, gw);
    uint16_t w = width_px / scale, h = height_px / scale;
    uint16_t columns = w / gw, rows = h / gh;
    if (columns < 1) {
        columns = 1;
    }
    if (rows < 2) {
        rows = 2;
    }
    if (supervisor_display_close_file_font) {
        supervisor_display_close_file_font();
    }
    zn_obj_t ffont, fbitmap;
    if (file_font && supervisor_display_open_file_font(static_cast<uint16_t>(columns * rows), &fw, &fh, &ffont, &fbitmap) &&
        fw == gw && fh == gh) {
        font = ffont;
        bitmap = fbitmap;
        tiles_in_bitmap = static_cast<uint16_t>(static_cast<const displayio_bitmap_t *>(ZN_OBJ_TO_PTR(bitmap))->width / gw);
    } else if (file_font) {
        // The file could not be opened for the whole grid: the built-in font, in its own cells.
        if (supervisor_display_close_file_font) {
            supervisor_display_close_file_font();
        }
        gw = 6;
        gh = 12;
        scale = terminal_scale(width_px, gw);
        w = width_px / scale;
        h = height_px / scale;
        columns = w / gw < 1 ? 1 : w / gw;
        rows = h / gh < 2 ? 2 : h / gh;
    }
    uint32_t cells = static_cast<uint32_t>(columns) * rows;
    // Entries are 2 bytes once the font has 256 tiles or more, as the grids read them.
    size_t entry = tiles_in_bitmap >= 256 ? 2 : 1;
    tile_block = static_cast<uint8_t *>(port_malloc(cells * entry, false));
    if (tile_block == nullptr) {
        return;
    }
    set_splash_scale(scale);
    uint16_t bar_columns = w > 13 ? static_cast<uint16_t>((w - 13) / gw) : 0;
    if (bar_columns > columns) {
        bar_columns = columns;
    }
    if (bar_columns == 0) {
        bar_columns = 1;
    }
    place_grid(&supervisor_terminal_status_bar_text_grid, bitmap, tiles_in_bitmap, tile_block, bar_columns, 1, gw, gh,
               static_cast<int16_t>(w - bar_columns * gw), static_cast<int16_t>(12 - gh));
    place_grid(&supervisor_terminal_scroll_area_text_grid, bitmap, tiles_in_bitmap, tile_block + columns * entry, columns,
               static_cast<uint16_t>(rows - 1), gw, gh, static_cast<int16_t>(w - columns * gw),
               static_cast<int16_t>(h - (rows - 1) * gh));
    common_hal_terminalio_terminal_construct(&supervisor_terminal, &supervisor_terminal_scroll_area_text_grid, font,
                                             &supervisor_terminal_status_bar_text_grid);
}

void supervisor_stop_terminal(void) {
    if (tile_block == nullptr) {
        return;
    }
    port_free(tile_block);
    tile_block = nullptr;
    supervisor_terminal_scroll_area_text_grid.tiles = nullptr;
    supervisor_terminal_status_bar_text_grid.tiles = nullptr;
    supervisor_terminal.scroll_area = nullptr;
    supervisor_terminal.status_bar = nullptr;
}

bool supervisor_terminal_started(void) { return tile_block != nullptr; }

// Console output (the display part of the console multiplexer).
void supervisor_terminal_write(const char *text, size_t length) {
    if (tile_block != nullptr) {
        int errcode = 0;
        common_hal_terminalio_terminal_write(&supervisor_terminal, reinterpret_cast<const byte *>(text), length, &errcode);
    }
}

void supervisor_display_status_line_clear(void) {
    if (tile_block != nullptr) {
        terminalio_terminal_clear_status_bar(&supervisor_terminal);
    }
}
