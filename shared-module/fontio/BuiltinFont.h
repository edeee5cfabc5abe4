// Fixed-cell fonts whose glyphs lie side by side in one read-only bitmap, and the Glyph record.
#pragma once

#include "py/obj.h"
#include "py/objtuple.h"
#include "shared-module/displayio/Bitmap.h"

typedef struct {
    zn_obj_base_t base;
    const displayio_bitmap_t *bitmap;
    uint8_t width;
    uint8_t height;
    const byte *unicode_characters;
    uint16_t unicode_characters_len;
} fontio_builtinfont_t;

extern const zn_obj_type_t fontio_builtinfont_type;

// Glyph: a named tuple class held as constant data.
typedef struct {
    zn_obj_type_t base;
    size_t n_fields;
    qstr fields[8];
} fontio_glyph_type_t;
extern const fontio_glyph_type_t fontio_glyph_type;

// The console font and its bitmap (570 x 12, 1 bit per pixel).
extern const uint32_t supervisor_terminal_font_bitmap_data[];
extern displayio_bitmap_t supervisor_terminal_font_bitmap;
extern const fontio_builtinfont_t supervisor_terminal_font;

zn_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self);
zn_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self);
zn_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, zn_int_t codepoint);
// 0 to 254, or 255 when the font has no glyph for the code point.
uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, zn_int_t codepoint);
