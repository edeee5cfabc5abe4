// The lvfontio module: OnDiskFont; and the font hooks of the Terminal and the display console.
#include <string.h>

#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

// Serves fonts read from a file to three users: Python code through OnDiskFont, the Terminal
// through the glyph hooks, and the display console through one static font. All three end in the
// same common_hal functions on an lvfontio_ondiskfont_t. Python objects are heap allocated and
// released by a finaliser, whereas the console's font is opened and closed explicitly and tracked
// by console_font_open. The console first measures the font, then opens it with room for the
// number of cells it needs.
static lvfontio_ondiskfont_t *font_self(zn_obj_t self) { return static_cast<lvfontio_ondiskfont_t *>(ZN_OBJ_TO_PTR(self)); }

static zn_obj_t ondiskfont_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_file_path, ARG_max_glyphs };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_file_path, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_max_glyphs, ZN_ARG_INT, {.u_int = 100}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t path = zn_arg_validate_type_string(args[ARG_file_path].u_obj, ZN_QSTR_file_path);
    // At least one glyph is needed, and the upper limit of 4096 keeps the value well inside the 16
    // bits it is narrowed to.
    zn_int_t max_glyphs = zn_arg_validate_int_range(args[ARG_max_glyphs].u_int, 1, 4096, ZN_QSTR_max_glyphs);
    lvfontio_ondiskfont_t *self = zn_obj_malloc_with_finaliser<lvfontio_ondiskfont_t>(&lvfontio_ondiskfont_type);
    // Both fields are set before construct because the object already has a finaliser: should
    // construct raise, __del__ can still be run on it.
    self->file_path = path;
    self->file_is_open = false;
    // The last argument is true here and the result is not looked at; the console calls below pass
    // false and test the returned bool instead.
    common_hal_lvfontio_ondiskfont_construct(self, zn_obj_str_get_str(path), static_cast<uint16_t>(max_glyphs), true);
    return ZN_OBJ_FROM_PTR(self);
}

// Uses font_self and not open_font, as a finaliser has no caller to whom a deinited error would be
// of use.
static zn_obj_t ondiskfont_del(zn_obj_t self) {
    common_hal_lvfontio_ondiskfont_deinit(font_self(self));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskfont_del_obj, ondiskfont_del);

// The checked form of font_self, used by the members that Python code can reach after the font has
// been released.
static lvfontio_ondiskfont_t *open_font(zn_obj_t self) {
    lvfontio_ondiskfont_t *f = font_self(self);
    if (common_hal_lvfontio_ondiskfont_deinited(f)) {
        raise_deinited_error();
    }
    return f;
}

static zn_obj_t ondiskfont_get_bitmap(zn_obj_t self) { return common_hal_lvfontio_ondiskfont_get_bitmap(open_font(self)); }
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bitmap_obj, ondiskfont_get_bitmap);
static const zn_obj_property_t ondiskfont_bitmap_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&ondiskfont_get_bitmap_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// Returns just (width, height), without the x and y offsets that some other font classes add to
// their bounding box.
static zn_obj_t ondiskfont_get_bounding_box(zn_obj_t self) {
    uint16_t w, h;
    common_hal_lvfontio_ondiskfont_get_dimensions(open_font(self), &w, &h);
    zn_obj_t items[2] = {ZN_OBJ_NEW_SMALL_INT(w), ZN_OBJ_NEW_SMALL_INT(h)};
    return zn_obj_new_tuple(2, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bounding_box_obj, ondiskfont_get_bounding_box);

static const zn_rom_map_elem_t ondiskfont_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&ondiskfont_del_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_bitmap), ZN_ROM_PTR(&ondiskfont_bitmap_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_get_bounding_box), ZN_ROM_PTR(&ondiskfont_get_bounding_box_obj)},
};
static ZN_DEFINE_CONST_DICT(ondiskfont_locals_dict, ondiskfont_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(lvfontio_ondiskfont_type, ZN_QSTR_OnDiskFont, ZN_TYPE_FLAG_ACCESSORS, make_new, ondiskfont_make_new,
                         locals_dict, &ondiskfont_locals_dict);

static const zn_rom_map_elem_t lvfontio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_lvfontio)},
    {ZN_ROM_QSTR(ZN_QSTR_OnDiskFont), ZN_ROM_PTR(&lvfontio_ondiskfont_type)},
};
static ZN_DEFINE_CONST_DICT(lvfontio_module_globals, lvfontio_module_globals_table);

// A namespace-scope const has internal linkage in C++; this earlier extern declaration is what
// makes the module visible to other source files.
extern const zn_obj_module_t lvfontio_module;
const zn_obj_module_t lvfontio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&lvfontio_module_globals)};

// ---- The Terminal's glyph cache ----

int16_t terminalio_ondiskfont_cache_glyph(zn_obj_t font, uint32_t codepoint, bool *full_width) {
    // The Terminal may hold a font of another type, and casting that to this struct would read
    // unrelated memory.
    if (!zn_obj_is_type(font, &lvfontio_ondiskfont_type)) {
        *full_width = false;
        // No slot was found for the glyph. Slots count from 0, so a negative number cannot be
        // mistaken for one.
        return -1;
    }
    return common_hal_lvfontio_ondiskfont_cache_glyph(font_self(font), codepoint, full_width);
}

void terminalio_ondiskfont_release_glyph(zn_obj_t font, uint16_t slot) {
    // Mirrors the test in the cache function: a font of another type never got a slot there, so
    // there is nothing to give back.
    if (zn_obj_is_type(font, &lvfontio_ondiskfont_type)) {
        common_hal_lvfontio_ondiskfont_release_glyph(font_self(font), slot);
    }
}

// ---- The display console's font from the drive ----

static lvfontio_ondiskfont_t console_font;
// True only between a successful open and the matching close. The font is static and not a
// collected object, so no finaliser releases it.
static bool console_font_open;
// Static because console_font_file returns a pointer into it. The next call overwrites it, so the
// path should be used at once and not kept.
static char console_font_path[128];

// The font file to use: the setting's path, else the default file, when it exists.
static const char *console_font_file(void) {
    static const char DEFAULT_FONT[] = "/fonts/terminal.lvfontbin";
    // Without a mounted drive neither path can exist, so the answer is null before the setting is
    // even read.
    if (!filesystem_present()) {
        return nullptr;
    }
    // A result other than SETTINGS_OK, for whatever reason, puts the default path in the buffer.
    // The default is far shorter than the 128 bytes, so the copy fits.
    if (settings_get_str("VELVANEIO_TERMINAL_FONT", console_font_path, sizeof(console_font_path)) != SETTINGS_OK) {
        strcpy(console_font_path, DEFAULT_FONT);
    }
    if (path_exists(console_font_path)) {
        return console_font_path;
    }
    // Gets here when the chosen file is missing. A wrong path in the setting thus still gives the
    // default font; when the default was the choice already, this test fails again and the result
    // is null.
    return path_exists(DEFAULT_FONT) ? DEFAULT_FONT : nullptr;
}

bool supervisor_display_font_size(uint16_t *glyph_w, uint16_t *glyph_h) {
    const char *path = console_font_file();
    // A local object, so measuring leaves console_font alone, even when that is open and in use.
    lvfontio_ondiskfont_t probe;
    probe.base.type = &lvfontio_ondiskfont_type;
    // Asks for a cache of one glyph, the least possible, as only the dimensions are wanted. The
    // null test must come first, since path is used by construct.
    if (path == nullptr || !common_hal_lvfontio_ondiskfont_construct(&probe, path, 1, false)) {
        return false;
    }
    common_hal_lvfontio_ondiskfont_get_dimensions(&probe, glyph_w, glyph_h);
    // The probe lives on the stack and no finaliser will run for it, so it is released before
    // every return that follows a successful construct.
    common_hal_lvfontio_ondiskfont_deinit(&probe);
    // A font with a zero width or height counts as unusable, which spares the caller a division by
    // zero when it works out how many cells fit.
    return *glyph_w > 0 && *glyph_h > 0;
}

void supervisor_display_close_file_font(void) {
    // Makes the function harmless to call when no file font is open, or twice in a row.
    if (console_font_open) {
        common_hal_lvfontio_ondiskfont_deinit(&console_font);
        console_font_open = false;
    }
}

// Fills all four outputs on success and none on failure, so the caller can test the result and
// keep another font. The returned font and bitmap belong to console_font and must be dropped
// before supervisor_display_close_file_font is called.
bool supervisor_display_open_file_font(uint16_t cells, uint16_t *glyph_w, uint16_t *glyph_h, zn_obj_t *font, zn_obj_t *bitmap) {
    const char *path = console_font_file();
    console_font.base.type = &lvfontio_ondiskfont_type;
    console_font.file_path = zn_const_none;
    if (path == nullptr || !common_hal_lvfontio_ondiskfont_construct(&console_font, path, cells, false)) {
        return false;
    }
    // Set only after construct has succeeded; otherwise a later close would release a font that
    // was never set up.
    console_font_open = true;
    common_hal_lvfontio_ondiskfont_get_dimensions(&console_font, glyph_w, glyph_h);
    *font = ZN_OBJ_FROM_PTR(&console_font);
    *bitmap = ZN_OBJ_FROM_PTR(console_font.bitmap);
    return true;
}
