// The innermost loop of every refresh: a TileGrid fills its part of a band buffer.
// Nothing here allocates; the mask lets upper layers win pixel by pixel.
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

namespace {

enum shader_kind { SHADER_NONE, SHADER_PALETTE, SHADER_CONVERTER, SHADER_OTHER };

// Everything the per-pixel step needs, gathered once per fill.
struct fill_plan {
    const displayio_tilegrid_t *grid;
    const uint8_t *tiles;
    bool tiles16;
    const displayio_bitmap_t *bitmap;
    shader_kind shader;
    void *shader_obj;
    const _displayio_colorspace_t *cs;
    uint32_t scale;
};

inline uint32_t div_or_zero(uint32_t a, uint32_t b) { return b != 0 ? a / b : 0; }
inline uint32_t mod_or_zero(uint32_t a, uint32_t b) { return b != 0 ? a % b : 0; }

// Shades the grid-local pixel (lx, ly); false when it is transparent.
inline bool shade(const fill_plan &p, uint32_t lx, uint32_t ly, displayio_output_pixel_t *out) {
    const displayio_tilegrid_t *g = p.grid;
    uint32_t ux = div_or_zero(lx, p.scale), uy = div_or_zero(ly, p.scale);
    uint32_t column = mod_or_zero(g->top_left_x + div_or_zero(ux, g->tile_width), g->width_in_tiles);
    uint32_t row = mod_or_zero(g->top_left_y + div_or_zero(uy, g->tile_height), g->height_in_tiles);
    uint32_t index = column + row * g->width_in_tiles;
    uint16_t tile = p.tiles16 ? reinterpret_cast<const uint16_t *>(p.tiles)[index] : p.tiles[index];
    displayio_input_pixel_t in;
    in.x = static_cast<uint16_t>(lx);
    in.y = static_cast<uint16_t>(ly);
    in.tile = static_cast<uint8_t>(tile);
    in.tile_x = static_cast<uint16_t>(mod_or_zero(tile, g->bitmap_width_in_tiles) * g->tile_width + mod_or_zero(ux, g->tile_width));
    in.tile_y = static_cast<uint16_t>(div_or_zero(tile, g->bitmap_width_in_tiles) * g->tile_height + mod_or_zero(uy, g->tile_height));
    in.pixel = p.bitmap != nullptr
                   ? common_hal_displayio_bitmap_get_pixel(p.bitmap, static_cast<int16_t>(in.tile_x), static_cast<int16_t>(in.tile_y))
                   : 0;
    out->pixel = 0;
    out->opaque = true;
    switch (p.shader) {
        case SHADER_PALETTE:
            displayio_palette_get_color(static_cast<displayio_palette_t *>(p.shader_obj), p.cs, &in, out);
            break;
        case SHADER_CONVERTER:
            displayio_colorconverter_convert(static_cast<displayio_colorconverter_t *>(p.shader_obj), p.cs, &in, out);
            break;
        case SHADER_NONE:
            out->pixel = in.pixel;
            break;
        default:
            out->opaque = false;
            break;
    }
    return out->opaque;
}

inline void store(const _displayio_colorspace_t *cs, uint32_t *buffer, uint32_t offset, uint32_t area_width, uint32_t pixel) {
    switch (cs->depth) {
        case 16:
            reinterpret_cast<uint16_t *>(buffer)[offset] = static_cast<uint16_t>(pixel);
            return;
        case 32:
            buffer[offset] = pixel;
            return;
        case 24: {
            uint8_t *b = reinterpret_cast<uint8_t *>(buffer) + 3u * offset;
            b[0] = static_cast<uint8_t>(pixel);
            b[1] = static_cast<uint8_t>(pixel >> 8);
            b[2] = static_cast<uint8_t>(pixel >> 16);
            return;
        }
        case 8:
            reinterpret_cast<uint8_t *>(buffer)[offset] = static_cast<uint8_t>(pixel);
            return;
        default:
            break;
    }
    if (cs->depth == 0 || cs->depth > 8) {
        return;
    }
    uint32_t ppb = 8u / cs->depth;
    if (!cs->pixels_in_byte_share_row) {
        uint32_t row = offset / area_width, column = offset % area_width;
        offset = ((row / ppb) * area_width + column) * ppb + row % ppb;
    }
    uint32_t shift = (offset % ppb) * cs->depth;
    if (cs->reverse_pixels_in_byte) {
        shift = (ppb - 1u) * cs->depth - shift;
    }
    reinterpret_cast<uint8_t *>(buffer)[offset / ppb] |= static_cast<uint8_t>(pixel << shift);
}

shader_kind kind_of(zn_obj_t shader) {
    if (shader == zn_const_none) {
        return SHADER_NONE;
    }
    if (zn_obj_is_type(shader, &displayio_palette_type)) {
        return SHADER_PALETTE;
    }
    if (zn_obj_is_type(shader, &displayio_colorconverter_type)) {
        return SHADER_CONVERTER;
    }
    return SHADER_OTHER;
}

} // namespace

bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if (self->width_in_tiles == 0 || self->height_in_tiles == 0 || self->hidden || self->hidden_by_parent) {
        return false;
    }
    if (!self->inline_tiles && self->tiles == nullptr) {
        return false;
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    bool full_coverage = displayio_area_equal(&overlap, area);
    const displayio_buffer_transform_t *t = self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
    bool same = t->transpose_xy == self->transpose_xy;
    bool swap_axes = !same;
    bool fx = same ? self->flip_x : self->flip_y;
    bool fy = same ? self->flip_y : self->flip_x;
    bool mirror_x = fx != (t->dx < 0);
    bool mirror_y = fy != (t->dy < 0);

    fill_plan p;
    p.grid = self;
    p.tiles = self->inline_tiles ? reinterpret_cast<const uint8_t *>(&self->tiles) : self->tiles;
    p.tiles16 = self->tiles_in_bitmap >= 256;
    p.bitmap = zn_obj_is_type(self->bitmap, &displayio_bitmap_type) ? static_cast<const displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self->bitmap))
                                                                     : nullptr;
    if (p.bitmap != nullptr && p.bitmap->data == nullptr) {
        return false;
    }
    p.shader = kind_of(self->pixel_shader);
    p.shader_obj = ZN_OBJ_TO_PTR(self->pixel_shader);
    p.cs = colorspace;
    p.scale = t->scale;

    int32_t w = displayio_area_width(&self->current_area), h = displayio_area_height(&self->current_area);
    uint32_t area_width = displayio_area_width(area);
    displayio_output_pixel_t out;
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        int32_t b = y - self->current_area.y1;
        if (mirror_y) {
            b = h - 1 - b;
        }
        uint32_t row_offset = static_cast<uint32_t>(y - area->y1) * area_width;
        for (int32_t x = overlap.x1; x < overlap.x2; x++) {
            uint32_t offset = row_offset + static_cast<uint32_t>(x - area->x1);
            uint32_t bit = 1u << (offset & 31u);
            if (mask[offset >> 5] & bit) {
                continue;
            }
            int32_t a = x - self->current_area.x1;
            if (mirror_x) {
                a = w - 1 - a;
            }
            uint32_t lx = static_cast<uint32_t>(swap_axes ? b : a), ly = static_cast<uint32_t>(swap_axes ? a : b);
            if (!shade(p, lx, ly, &out)) {
                full_coverage = false;
                continue;
            }
            mask[offset >> 5] |= bit;
            store(colorspace, buffer, offset, area_width, out.pixel);
        }
    }
    return full_coverage;
}
