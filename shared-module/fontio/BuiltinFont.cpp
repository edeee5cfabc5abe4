// Glyph lookup of the fixed-cell fonts and the console font object.
#include "shared-module/fontio/BuiltinFont.h"

#include "py/runtime.h"

// The console font's bitmap: constant pixel data behind a read-only Bitmap (the object itself in
// RAM, as the refresh engine keeps state in every bitmap it draws).
displayio_bitmap_t supervisor_terminal_font_bitmap = {
    {&displayio_bitmap_type},
    570,
    12,
    const_cast<uint32_t *>(supervisor_terminal_font_bitmap_data),
    18,
    1,
    3,
    7,
    {0, 0, 0, 0, nullptr},
    1,
    true,
    false,
};

// The bitmap is 570 pixels wide at 6 per cell, which gives 95 cells: one for each code point from
// 0x20 to 0x7E.
const fontio_builtinfont_t supervisor_terminal_font = {
    {&fontio_builtinfont_type}, &supervisor_terminal_font_bitmap, 6, 12, reinterpret_cast<const byte *>(""), 0,
};

// Code points 0x20 to 0x7E map straight to cells 0 to 94, so 'A' (0x41) gives 33. Others are
// searched for in the font's UTF-8 list, whose first character has cell 95.
uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, zn_int_t codepoint) {
    if (codepoint >= 0x20 && codepoint <= 0x7E) {
        return static_cast<uint8_t>(codepoint - 0x20);
    }
    const byte *s = self->unicode_characters, *end = s + self->unicode_characters_len;
    uint32_t n = 0;
    // Stopping after 160 characters caps the index at 94 + 160 = 254 and keeps 255 free as the "no
    // glyph" value. If a character is listed twice, its first place wins.
    while (s < end && n < 160) {
        n++;
        if (static_cast<zn_int_t>(utf8_get_char(s)) == codepoint) {
            return static_cast<uint8_t>(94 + n);
        }
        s = utf8_next_char(s);
    }
    return 255;
}

zn_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self) {
    return ZN_OBJ_FROM_PTR(const_cast<displayio_bitmap_t *>(self->bitmap));
}

zn_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self) {
    zn_obj_t items[2] = {ZN_OBJ_NEW_SMALL_INT(self->width), ZN_OBJ_NEW_SMALL_INT(self->height)};
    return zn_obj_new_tuple(2, items);
}

zn_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, zn_int_t codepoint) {
    uint8_t index = fontio_builtinfont_get_glyph_index(self, codepoint);
    if (index == 255) {
        return zn_const_none;
    }
    // The values are matched to the Glyph fields by position, so their order must not change. The
    // cell width goes in twice, as the third and seventh value.
    zn_obj_t fields[8] = {
        common_hal_fontio_builtinfont_get_bitmap(self),
        ZN_OBJ_NEW_SMALL_INT(index),
        ZN_OBJ_NEW_SMALL_INT(self->width),
        ZN_OBJ_NEW_SMALL_INT(self->height),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(0),
        ZN_OBJ_NEW_SMALL_INT(self->width),
        ZN_OBJ_NEW_SMALL_INT(0),
    };
    return namedtuple_make_new(&fontio_glyph_type.base, 8, 0, fields);
}
