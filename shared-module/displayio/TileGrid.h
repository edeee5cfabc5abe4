// The leaf layer: a grid of tiles cut from one source bitmap, shown through a pixel shader.
#pragma once

#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/area.h"

// Describes a grid of cells, each naming one tile of a source bitmap, and where that grid lies on
// the display. The fill works from display pixels back to source pixels: current_area and
// absolute_transform lead to a grid pixel, its cell gives a tile number, and the tile sizes give
// the source pixel whose value the shader turns into a colour. The mask handed to the fill marks
// pixels already taken, so layers have to be filled from the topmost down.
typedef struct {
    zn_obj_base_t base;
    zn_obj_t bitmap;
    zn_obj_t pixel_shader;
    int16_t x;
    int16_t y;
    uint16_t pixel_width;
    uint16_t pixel_height;
    // Splits a tile number into column and row of the source: with 4 tiles per row, tile 5 is
    // column 1, row 1. Zero puts each tile at the source's origin.
    uint16_t bitmap_width_in_tiles;
    // Also sets the width of the entries in tiles: from 256 up the fill reads 16-bit numbers,
    // below that bytes, so the entries must be rewritten if a change crosses that bound.
    uint16_t tiles_in_bitmap;
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    // In source pixels, before scaling. Both tile sizes must be non-zero, since the fill divides
    // by them.
    uint16_t tile_width;
    uint16_t tile_height;
    // The cell shown at the grid's first corner; the others follow and wrap around. With 4 columns
    // and a value of 3 they appear as 3, 0, 1, 2.
    uint16_t top_left_x;
    uint16_t top_left_y;
    uint8_t *tiles; // or the numbers themselves when inline_tiles
    // Null means no placement from a parent; the fill then uses null_transform.
    const displayio_buffer_transform_t *absolute_transform;
    displayio_area_t dirty_area;
    displayio_area_t previous_area;
    displayio_area_t current_area;
    bool partial_change : 1;
    bool full_change : 1;
    bool moved : 1;
    bool inline_tiles : 1;
    bool in_group : 1;
    bool flip_x : 1;
    bool flip_y : 1;
    bool transpose_xy : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool rendered_hidden : 1;
} displayio_tilegrid_t;

extern const zn_obj_type_t displayio_tilegrid_type;

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, zn_obj_t bitmap, uint16_t bitmap_width_in_tiles,
                                             uint16_t bitmap_height_in_tiles, zn_obj_t pixel_shader, uint16_t width,
                                             uint16_t height, uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile);
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index);
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x);
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y);
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden);
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden);
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x);
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y);
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy);
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, zn_obj_t bitmap);
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, zn_obj_t shader);
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform);
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *out);
bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self);
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail);
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self);

// Tile counts and buffer sizes, computed in 64 bits: false when they do not fit.
bool displayio_tilegrid_sizes_fit(uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_height);
