// Fonts in the LVGL binary font format read from the drive, with glyphs rendered on demand into
// a bitmap of cache slots that carry reference counts.
#pragma once

#include "extmod/vfs_fat.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

typedef struct {
    uint16_t font_size;
    uint16_t ascent;
    uint16_t default_advance_width;
    uint8_t index_to_loc_format;
    uint8_t bits_per_pixel;
    uint8_t glyph_bbox_xy_bits;
    uint8_t glyph_bbox_wh_bits;
    uint8_t glyph_advance_bits;
    uint8_t glyph_header_bits;
    uint8_t glyph_header_bytes;
} lvfontio_header_t;

typedef struct {
    uint32_t range_start;
    uint32_t range_end;
    uint16_t glyph_offset;
    uint8_t format_type;
    uint16_t entries_count;
    uint32_t data_offset;
} lvfontio_cmap_range_t;

typedef struct {
    zn_obj_base_t base;
    displayio_bitmap_t *bitmap;
    zn_obj_t file_path;
    uint32_t *codepoints;
    uint16_t *reference_counts;
    uint16_t max_glyphs;
    bool use_gc_allocator;
    uint8_t half_width_px;
    FIL file;
    bool file_is_open;
    lvfontio_header_t header;
    lvfontio_cmap_range_t *cmap_ranges;
    uint16_t cmap_range_count;
    uint32_t loca_table_offset;
    uint32_t glyf_table_offset;
    uint32_t glyf_table_size;
    uint32_t max_cid;
    uint32_t file_size;
} lvfontio_ondiskfont_t;

extern const zn_obj_type_t lvfontio_ondiskfont_type;

// False when the font could not be opened (with the collected heap, an error is raised instead).
bool common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator);
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self);
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self);
zn_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(lvfontio_ondiskfont_t *self);
void common_hal_lvfontio_ondiskfont_get_dimensions(lvfontio_ondiskfont_t *self, uint16_t *width, uint16_t *height);
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint, bool *full_width);
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);
