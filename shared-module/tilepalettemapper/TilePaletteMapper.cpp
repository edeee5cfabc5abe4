// Per-tile colour tables, made when a TileGrid takes the mapper.
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

// Gives each tile of a TileGrid its own table that translates pixel values before the pixel shader
// turns them into colours. Construction just records the shader and the table length; bind
// allocates and fills the tables once the grid's size is known, and has to come before mappings
// are read or set. Setting a mapping marks that tile for redrawing, while colour lookups go
// through the table and on to the Palette or ColorConverter. Refresh queries are passed to the
// shader when it is a Palette.
void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self, zn_obj_t pixel_shader,
                                                              uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    self->tilegrid = zn_const_none;
    self->width_in_tiles = 0;
    self->height_in_tiles = 0;
    self->input_color_count = input_color_count;
    self->tile_mappings = nullptr;
}

void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, zn_obj_t tilegrid) {
    // The tables are sized for one grid, so a second bind is refused.
    if (self->tilegrid != zn_const_none) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    displayio_tilegrid_t *grid = static_cast<displayio_tilegrid_t *>(ZN_OBJ_TO_PTR(tilegrid));
    size_t tiles = static_cast<size_t>(grid->width_in_tiles) * grid->height_in_tiles, words, bytes;
    // Both products are checked, since a wrapped size would allocate too little for the loop that
    // fills the tables.
    if (__builtin_mul_overflow(tiles, static_cast<size_t>(self->input_color_count), &words) ||
        __builtin_mul_overflow(words, sizeof(uint32_t), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    // At least one byte is requested, so that a null result means failure and not an empty table.
    uint32_t *tables = static_cast<uint32_t *>(m_malloc_without_collect(bytes == 0 ? 1 : bytes));
    if (tables == nullptr) {
        m_malloc_fail(bytes);
    }
    bool identity = zn_obj_is_type(self->pixel_shader, &displayio_palette_type);
    for (size_t i = 0; i < words; i++) {
        // With a Palette each table starts as the identity, so colours are unchanged until a
        // mapping is set: with 4 colours, entry 5 is colour 1 of the second tile and gets 5 % 4 =
        // 1. For other shaders the entries start at 0. If the colour count is 0, words is 0 and
        // the modulo is not reached.
        tables[i] = identity ? static_cast<uint32_t>(i % self->input_color_count) : 0;
    }
    // The fields are set after the allocation has succeeded, so a failed bind leaves the mapper
    // unbound.
    self->tile_mappings = tables;
    self->tilegrid = tilegrid;
    self->width_in_tiles = grid->width_in_tiles;
    self->height_in_tiles = grid->height_in_tiles;
}

// Tables lie row by row, input_color_count entries per tile. With 3 tiles across and 4 colours,
// tile (2, 1) starts at (1 * 3 + 2) * 4 = 20. Nothing is checked here: the mapper must be bound
// and x and y must be inside the grid.
static uint32_t *table_of(tilepalettemapper_tilepalettemapper_t *self, uint16_t x, uint16_t y) {
    return self->tile_mappings + (static_cast<size_t>(y) * self->width_in_tiles + x) * self->input_color_count;
}

void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                                uint16_t y, size_t from, size_t len, const uint32_t *values) {
    uint32_t *t = table_of(self, x, y);
    // Values past the end of the tile's table are dropped, so they cannot spill into the next
    // tile: with 4 colours, from 2 and len 4 store two values.
    for (size_t i = 0; i < len && from + i < self->input_color_count; i++) {
        t[from + i] = values[i];
    }
    // The grid cannot see a change in the table, so the tile has to be marked for its new colours
    // to be drawn.
    displayio_tilegrid_mark_tile_dirty(static_cast<displayio_tilegrid_t *>(ZN_OBJ_TO_PTR(self->tilegrid)), x, y);
}

zn_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                                    uint16_t y) {
    zn_obj_t tuple = zn_obj_new_tuple(self->input_color_count, nullptr);
    zn_obj_tuple_t *items = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(tuple));
    const uint32_t *t = table_of(self, x, y);
    for (uint16_t i = 0; i < self->input_color_count; i++) {
        // Entries use the full 32 bits, so they are converted as unsigned integers.
        items->items[i] = zn_obj_new_int_from_uint(t[i]);
    }
    return tuple;
}

void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input, displayio_output_pixel_t *output,
                                                   uint16_t tile_x, uint16_t tile_y) {
    // Works on a copy, so the caller's pixel keeps its original value.
    displayio_input_pixel_t mapped = *input;
    // A value with no entry in the tile's table (or a tile outside the bound size) goes to the
    // shader unchanged.
    if (tile_x < self->width_in_tiles && tile_y < self->height_in_tiles && input->pixel < self->input_color_count) {
        mapped.pixel = table_of(self, tile_x, tile_y)[input->pixel];
    }
    if (zn_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_get_color(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)), colorspace, &mapped, output);
    } else if (zn_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_convert(static_cast<displayio_colorconverter_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)), colorspace,
                                         &mapped, output);
    } else {
        // With any other kind of shader the pixel is transparent.
        output->opaque = false;
    }
}

// Reports changes to the Palette's colours; with another shader the answer is false. Changed
// mappings are not reported here, because set_mapping marks the tiles itself.
bool tilepalettemapper_tilepalettemapper_needs_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    return zn_obj_is_type(self->pixel_shader, &displayio_palette_type) &&
           displayio_palette_needs_refresh(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)));
}

// The counterpart of needs_refresh: passes the end of the refresh on to the Palette and does
// nothing for other shaders.
void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    if (zn_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(static_cast<displayio_palette_t *>(ZN_OBJ_TO_PTR(self->pixel_shader)));
    }
}
