// The sharpdisplay module: SharpMemoryFramebuffer, built in the display-bus slot.
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

// Lets Python construct a framebuffer for a memory display on an SPI bus and hands that object to
// display code through a table of function pointers. The constructor checks its arguments, claims
// a display-bus slot and builds the object in place there. The Python buffer interface and the
// framebuffer protocol then reach the same pixel memory through one common function, and both ways
// of shutting down end in one deinit call. Colour depth, grayscale and row stride are not stored
// as such but worked out on request from the width and the jdi_display flag.
static sharpdisplay_framebuffer_obj_t *fb_self(zn_obj_t self) { return static_cast<sharpdisplay_framebuffer_obj_t *>(ZN_OBJ_TO_PTR(self)); }

static zn_obj_t sharp_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_spi_bus, ARG_chip_select, ARG_width, ARG_height, ARG_baudrate, ARG_jdi_display };
    // When left out, baudrate is 2000000 and jdi_display is false, which gives one bit per pixel.
    // The order of the entries must match the enum above, because args is indexed by it.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_spi_bus, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_chip_select, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_width, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_height, ZN_ARG_INT | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_baudrate, ZN_ARG_INT, {.u_int = 2000000}},
        {ZN_QSTR_jdi_display, ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(args[ARG_spi_bus].u_obj, ZN_QSTR_spi_bus);
    const mcu_pin_obj_t *cs = validate_obj_is_free_pin(args[ARG_chip_select].u_obj, ZN_QSTR_chip_select);
    // The range is checked while the value is still a wide integer, so the later cast of a width
    // of at most 2048 to uint16_t loses nothing.
    zn_int_t w = zn_arg_validate_int_range(args[ARG_width].u_int, 1, 2048, ZN_QSTR_width);
    zn_int_t h = zn_arg_validate_int_range(args[ARG_height].u_int, 1, FRAMEBUFFERIO_MAX_ROWS, ZN_QSTR_height);
    // There is only a lower limit. It keeps zero and negatives out of the unsigned cast below,
    // where -1 would turn into 4294967295.
    zn_int_t baud = zn_arg_validate_int_min(args[ARG_baudrate].u_int, 1, ZN_QSTR_baudrate);
    // The slot is claimed after the argument checks, so a bad pin or size raises without using one
    // up.
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    sharpdisplay_framebuffer_obj_t *self = &slot->sharpdisplay;
    common_hal_sharpdisplay_framebuffer_construct(self, spi, cs, static_cast<uint32_t>(baud), static_cast<uint16_t>(w),
                                                  static_cast<uint16_t>(h), args[ARG_jdi_display].u_bool);
    // The type is set once construction has returned. sharp_get_buffer compares this field before
    // it gives out the pixel memory.
    self->base.type = &sharpdisplay_framebuffer_type;
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t sharp_deinit(zn_obj_t self) {
    common_hal_sharpdisplay_framebuffer_deinit(fb_self(self));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(sharp_deinit_obj, sharp_deinit);

// Returns 0 when bufinfo has been filled and 1 to refuse. Python gets read access only: a request
// to write is turned down, as is an object whose type field is not this type.
static zn_int_t sharp_get_buffer(zn_obj_t self, zn_buffer_info_t *bufinfo, zn_uint_t flags) {
    if ((flags & ZN_BUFFER_WRITE) || fb_self(self)->base.type != &sharpdisplay_framebuffer_type) {
        return 1;
    }
    common_hal_sharpdisplay_framebuffer_get_bufinfo(fb_self(self), bufinfo);
    // 'B' is Python's code for unsigned bytes, so the packed pixels show up as plain byte values.
    bufinfo->typecode = 'B';
    return 0;
}

// The framebuffer protocol.
static void proto_get_bufinfo(zn_obj_t self, zn_buffer_info_t *b) { common_hal_sharpdisplay_framebuffer_get_bufinfo(fb_self(self), b); }
static void proto_swapbuffers(zn_obj_t self, uint8_t *dirty) { sharpdisplay_framebuffer_swapbuffers(fb_self(self), dirty); }
static void proto_deinit(zn_obj_t self) { common_hal_sharpdisplay_framebuffer_deinit(fb_self(self)); }
static int proto_get_width(zn_obj_t self) { return fb_self(self)->width; }
static int proto_get_height(zn_obj_t self) { return fb_self(self)->height; }
// Four bits per pixel in JDI mode, otherwise one. The divisions in proto_get_row_stride rest on
// the same two depths and must change with them.
static int proto_get_color_depth(zn_obj_t self) { return fb_self(self)->jdi_display ? 4 : 1; }
// The first pixel lies past the start of the buffer, by the same amount in both colour modes.
static int proto_get_first_pixel_offset(zn_obj_t self) { return 2; }
static bool proto_get_grayscale(zn_obj_t self) { return !fb_self(self)->jdi_display; }
static bool proto_true(zn_obj_t self) { return true; }
// Pixels are rounded up to whole bytes and two more bytes are added per row. A monochrome width of
// 145 gives 152 / 8 = 19, so 21 bytes; a JDI width of 176 gives 177 / 2 = 88, so 90 bytes.
static int proto_get_row_stride(zn_obj_t self) {
    sharpdisplay_framebuffer_obj_t *fb = fb_self(self);
    return (fb->jdi_display ? (fb->width + 1) / 2 : (fb->width + 7) / 8) + 2;
}

// The entries are matched by position, so their order must follow framebuffer_p_t. Swapping two
// functions of the same signature, such as width and height, would still compile. A nullptr marks
// an operation that this framebuffer does not provide.
static const framebuffer_p_t sharp_framebuffer_proto = {
    ZN_QSTR_protocol_framebuffer, proto_get_bufinfo, proto_swapbuffers, proto_deinit, proto_get_width, proto_get_height,
    nullptr,                      proto_get_color_depth, proto_get_first_pixel_offset, proto_get_grayscale, nullptr,
    proto_true,                   proto_true,            nullptr,          proto_get_row_stride, nullptr, nullptr,
};

static const zn_rom_map_elem_t sharp_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&sharp_deinit_obj)},
};
static ZN_DEFINE_CONST_DICT(sharp_locals_dict, sharp_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(sharpdisplay_framebuffer_type, ZN_QSTR_SharpMemoryFramebuffer, ZN_TYPE_FLAG_NONE, make_new, sharp_make_new,
                         buffer, sharp_get_buffer, protocol, &sharp_framebuffer_proto, locals_dict, &sharp_locals_dict);

static const zn_rom_map_elem_t sharpdisplay_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_sharpdisplay)},
    {ZN_ROM_QSTR(ZN_QSTR_SharpMemoryFramebuffer), ZN_ROM_PTR(&sharpdisplay_framebuffer_type)},
};
static ZN_DEFINE_CONST_DICT(sharpdisplay_module_globals, sharpdisplay_module_globals_table);

// A const object at namespace scope is private to its file in C++. This declaration gives the
// module object external linkage so that other files can refer to it.
extern const zn_obj_module_t sharpdisplay_module;
const zn_obj_module_t sharpdisplay_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&sharpdisplay_module_globals)};
