// The innermost loop of every refresh: a TileGrid fills its part of a band buffer.
// Nothing here allocates; the mask lets upper layers win pixel by pixel.
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

namespace {

// SHADER_NONE passes the source value through unchanged, while SHADER_OTHER makes the pixel
// transparent, so an object of an unknown kind draws nothing.
enum shader_kind { SHADER_NONE, SHADER_PALETTE, SHADER_CONVERTER, SHADER_MAPPER, SHADER_OTHER };

// Everything the per-pixel step needs, gathered once per fill.
struct fill_plan {
    const displayio_tilegrid_t *grid;
    const uint8_t *tiles;
    bool tiles16;
    const displayio_bitmap_t *bitmap;
    displayio_ondiskbitmap_t *ondisk; // the source when it is a BMP file
    shader_kind shader;
    void *shader_obj;
    const _displayio_colorspace_t *cs;
    uint32_t scale;
};

// A zero divisor yields 0, so a scale or a tiles-per-row count of zero selects the first pixel or
// tile and does not trap.
inline uint32_t div_or_zero(uint32_t a, uint32_t b) { return b != 0 ? a / b : 0; }
inline uint32_t mod_or_zero(uint32_t a, uint32_t b) { return b != 0 ? a % b : 0; }

// One grid-local axis, stepped a pixel at a time without dividing: the pixel l, its place inside
// the scale (su), inside the tile (tu), and the grid cell it falls in (ring order from the
// top-left cell). A scale of 0 (an overflowed product) keeps every pixel on the first one.
struct axis_stepper {
    // tile and cells must be non-zero, because set() divides by them without a check.
    uint32_t scale, tile, cells, first;
    uint32_t l, su, tu, cell;

    // Places the stepper by division, once per row. With scale 2, tile 8, 4 cells and first 1,
    // pixel 37 is source step 18 with su 1; 18 lies 2 pixels into the third tile, so tu is 2 and
    // cell is (1 + 2) % 4 = 3.
    void set(uint32_t pixel) {
        l = pixel;
        uint32_t u = div_or_zero(pixel, scale);
        su = mod_or_zero(pixel, scale);
        tu = u % tile;
        cell = (first + u / tile) % cells;
    }
    void inc() {
        l++;
        // With a scale of 0 the short circuit leaves su alone, and l is all that moves.
        if (scale == 0 || ++su < scale) {
            return;
        }
        su = 0;
        if (++tu < tile) {
            return;
        }
        tu = 0;
        if (++cell == cells) {
            cell = 0;
        }
    }
    void dec() {
        l--;
        if (scale == 0) {
            return;
        }
        // The test sees the value before the decrement. At 0 the counter wraps to its largest
        // value for a moment and is then set to the last position. In the same way l wraps when a
        // mirrored row steps past pixel 0, but by then the row has ended and nothing reads it.
        if (su-- != 0) {
            return;
        }
        su = scale - 1;
        if (tu-- != 0) {
            return;
        }
        tu = tile - 1;
        cell = cell == 0 ? cells - 1 : cell - 1;
    }
};

// Shades the source value of the tile pixel; false when it is transparent.
inline bool shade(const fill_plan &p, displayio_input_pixel_t *in, displayio_output_pixel_t *out, uint32_t cell_x,
                  uint32_t cell_y) {
    if (p.bitmap != nullptr) {
        in->pixel = common_hal_displayio_bitmap_get_pixel(p.bitmap, static_cast<int16_t>(in->tile_x), static_cast<int16_t>(in->tile_y));
    } else if (p.ondisk != nullptr) {
        in->pixel = common_hal_displayio_ondiskbitmap_get_pixel(p.ondisk, static_cast<int16_t>(in->tile_x), static_cast<int16_t>(in->tile_y));
    } else {
        in->pixel = 0;
    }
    out->pixel = 0;
    // SHADER_NONE sets just the pixel and relies on this preset.
    out->opaque = true;
    switch (p.shader) {
        case SHADER_PALETTE:
            displayio_palette_get_color(static_cast<displayio_palette_t *>(p.shader_obj), p.cs, in, out);
            break;
        case SHADER_CONVERTER:
            displayio_colorconverter_convert(static_cast<displayio_colorconverter_t *>(p.shader_obj), p.cs, in, out);
            break;
        case SHADER_MAPPER:
            tilepalettemapper_tilepalettemapper_get_color(static_cast<tilepalettemapper_tilepalettemapper_t *>(p.shader_obj), p.cs, in,
                                                          out, static_cast<uint16_t>(cell_x), static_cast<uint16_t>(cell_y));
            break;
        case SHADER_NONE:
            out->pixel = in->pixel;
            break;
        default:
            out->opaque = false;
            break;
    }
    return out->opaque;
}

// Writes one pixel in the panel's layout. Depths of a byte or more overwrite their bytes; smaller
// ones are ORed into a shared byte, so the buffer has to start zeroed and a pixel may be stored
// once at most, which the mask ensures in the fill.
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
    // Here a byte holds ppb pixels stacked vertically, so the offset is recounted down each
    // column. At depth 1 and a width of 10, offset 93 is row 9, column 3: (1 * 10 + 3) * 8 + 1 =
    // 105, which is byte 13, place 1.
    if (!cs->pixels_in_byte_share_row) {
        uint32_t row = offset / area_width, column = offset % area_width;
        offset = ((row / ppb) * area_width + column) * ppb + row % ppb;
    }
    uint32_t shift = (offset % ppb) * cs->depth;
    // Counts the places from the other end of the byte: at depth 1 a shift of 2 becomes 5.
    if (cs->reverse_pixels_in_byte) {
        shift = (ppb - 1u) * cs->depth - shift;
    }
    reinterpret_cast<uint8_t *>(buffer)[offset / ppb] |= static_cast<uint8_t>(pixel << shift);
}

// Settled once per fill, so the pixel loop switches on a small number instead of repeating these
// type checks.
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
    if (zn_obj_is_type(shader, &tilepalettemapper_tilepalettemapper_type)) {
        return SHADER_MAPPER;
    }
    return SHADER_OTHER;
}

} // namespace

// Returns true when the whole of area is covered by opaque pixels, either from this grid or from
// layers that had set their mask bits before; nothing below can then show. The early returns all
// give false and leave mask and buffer untouched.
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
    // Two transpositions cancel, so the axes are exchanged just when the parent and the grid
    // disagree. The grid's flips belong to its own axes: once these are exchanged, flip_y acts
    // along display x and flip_x along display y.
    bool same = t->transpose_xy == self->transpose_xy;
    bool swap_axes = !same;
    bool fx = same ? self->flip_x : self->flip_y;
    bool fy = same ? self->flip_y : self->flip_x;
    // A flip on top of a negative parent direction cancels out: flip_x true with dx -1 gives no
    // mirroring when the axes are not exchanged.
    bool mirror_x = fx != (t->dx < 0);
    bool mirror_y = fy != (t->dy < 0);

    fill_plan p;
    p.grid = self;
    // Inline numbers occupy the bytes of the pointer field itself, so its address is taken and its
    // value is not followed.
    p.tiles = self->inline_tiles ? reinterpret_cast<const uint8_t *>(&self->tiles) : self->tiles;
    p.tiles16 = self->tiles_in_bitmap >= 256;
    p.bitmap = zn_obj_is_type(self->bitmap, &displayio_bitmap_type) ? static_cast<const displayio_bitmap_t *>(ZN_OBJ_TO_PTR(self->bitmap))
                                                                     : nullptr;
    p.ondisk = zn_obj_is_type(self->bitmap, &displayio_ondiskbitmap_type)
                   ? static_cast<displayio_ondiskbitmap_t *>(ZN_OBJ_TO_PTR(self->bitmap))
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
    // Along display x runs the grid's x axis, or its y axis when the axes are exchanged; the
    // other one is fixed for a display row.
    axis_stepper gx = {p.scale, self->tile_width, self->width_in_tiles, self->top_left_x, 0, 0, 0, 0};
    axis_stepper gy = {p.scale, self->tile_height, self->height_in_tiles, self->top_left_y, 0, 0, 0, 0};
    // References, not copies: moving along or across moves gx or gy, which the tile lookup below
    // reads whichever way the axes run.
    axis_stepper &along = swap_axes ? gy : gx;
    axis_stepper &across = swap_axes ? gx : gy;
    uint32_t per_row = self->bitmap_width_in_tiles;
    // No 8-bit or 16-bit tile number equals this start value, so the first pixel drawn computes
    // the tile's base.
    uint32_t last_tile = UINT32_MAX, base_x = 0, base_y = 0;
    displayio_input_pixel_t in;
    displayio_output_pixel_t out;
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        int32_t b = y - self->current_area.y1;
        // Mirroring counts from the far edge: with a height of 32, display row 0 of the grid maps
        // to pixel 31.
        across.set(static_cast<uint32_t>(mirror_y ? h - 1 - b : b));
        int32_t a = overlap.x1 - self->current_area.x1;
        along.set(static_cast<uint32_t>(mirror_x ? w - 1 - a : a));
        // Counted from the corner of area, not of the overlap, because mask and buffer are laid
        // out for the whole area.
        uint32_t offset = static_cast<uint32_t>(y - area->y1) * area_width + static_cast<uint32_t>(overlap.x1 - area->x1);
        // The stepping sits in the loop header so that both continue statements below still move
        // x, offset and the stepper together.
        for (int32_t x = overlap.x1; x < overlap.x2; x++, offset++, mirror_x ? along.dec() : along.inc()) {
            // One mask bit per pixel: offset 37 is bit 5 of word 1. A set bit means a layer above
            // owns the pixel, which does not lessen the coverage.
            uint32_t bit = 1u << (offset & 31u);
            if (mask[offset >> 5] & bit) {
                continue;
            }
            uint32_t tile = p.tiles16 ? reinterpret_cast<const uint16_t *>(p.tiles)[gx.cell + gy.cell * self->width_in_tiles]
                                      : p.tiles[gx.cell + gy.cell * self->width_in_tiles];
            // Neighbouring pixels mostly share a tile, so the division is done when the number
            // changes. Tile 5 of 8x8 tiles, 4 per row, starts at source pixel (8, 8).
            if (tile != last_tile) {
                last_tile = tile;
                base_x = mod_or_zero(tile, per_row) * self->tile_width;
                base_y = div_or_zero(tile, per_row) * self->tile_height;
            }
            in.x = static_cast<uint16_t>(gx.l);
            in.y = static_cast<uint16_t>(gy.l);
            in.tile = static_cast<uint8_t>(tile);
            in.tile_x = static_cast<uint16_t>(base_x + gx.tu);
            in.tile_y = static_cast<uint16_t>(base_y + gy.tu);
            // The mask bit stays clear, which leaves the pixel to the layers below.
            if (!shade(p, &in, &out, gx.cell, gy.cell)) {
                full_coverage = false;
                continue;
            }
            mask[offset >> 5] |= bit;
            store(colorspace, buffer, offset, area_width, out.pixel);
        }
    }
    return full_coverage;
}

// The band buffer's store, for the other layer kinds.
void displayio_store_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint32_t offset, uint32_t area_width,
                           uint32_t pixel) {
    store(colorspace, buffer, offset, area_width, pixel);
}
