// A pixel shader giving every tile of a TileGrid its own mapping of bitmap values onto an
// underlying Palette or ColorConverter.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/ColorConverter.h"

typedef struct {
    zn_obj_base_t base;
    zn_obj_t pixel_shader;
    zn_obj_t tilegrid;
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t input_color_count;
    uint32_t *tile_mappings; // input_color_count values per tile, row-major
} tilepalettemapper_tilepalettemapper_t;

extern const zn_obj_type_t tilepalettemapper_tilepalettemapper_type;

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self, zn_obj_t pixel_shader,
                                                              uint16_t input_color_count);
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, zn_obj_t tilegrid);
// Replaces len entries of the tile's table from entry from on, and marks the tile for redrawing.
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                                uint16_t y, size_t from, size_t len, const uint32_t *values);
zn_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                                    uint16_t y);
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input, displayio_output_pixel_t *output,
                                                   uint16_t tile_x, uint16_t tile_y);
bool tilepalettemapper_tilepalettemapper_needs_refresh(tilepalettemapper_tilepalettemapper_t *self);
void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self);
