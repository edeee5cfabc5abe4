// vectorio.Rectangle.
#include "py/runtime.h"
#include "shared-bindings/vectorio/shape_members.h"

// Binds a rectangle shape to the interpreter. The constructor checks both sides, stores them in
// the object and lets vectorio_shape_finish build the vector shape from the common arguments and
// the rectangle's area and pixel functions. Afterwards the width and height properties read and
// write the object directly, and a write fires the header's on_dirty event, to which
// vectorio_shape_finish attached the vector shape. The remaining members and the draw protocol are
// the ones shared by the shapes.
static zn_obj_t rectangle_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    static const zn_arg_t allowed_args[] = {
        VECTORIO_COMMON_ARG_TABLE,
        {ZN_QSTR_width, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
        {ZN_QSTR_height, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both sides are checked before the object is allocated, so a bad size creates nothing. The
    // common arguments fill indexes 0 to 3, which puts width at 4 and height at 5.
    zn_int_t w = zn_arg_validate_int_range(args[VECTORIO_COMMON_ARGS].u_int, 1, 32767, ZN_QSTR_width);
    zn_int_t h = zn_arg_validate_int_range(args[VECTORIO_COMMON_ARGS + 1].u_int, 1, 32767, ZN_QSTR_height);
    vectorio_rectangle_t *self = zn_obj_malloc<vectorio_rectangle_t>(&vectorio_rectangle_type);
    // The narrowing loses nothing here, since the accepted range of 1 to 32767 fits in 16 bits.
    self->width = static_cast<uint16_t>(w);
    self->height = static_cast<uint16_t>(h);
    vectorio_shape_finish(&self->head, common_hal_vectorio_rectangle_get_area, common_hal_vectorio_rectangle_get_pixel, args);
    return ZN_OBJ_FROM_PTR(self);
}

static vectorio_rectangle_t *rect_of(zn_obj_t self) { return static_cast<vectorio_rectangle_t *>(ZN_OBJ_TO_PTR(self)); }

// Converts a value assigned to either property into a stored side by taking its magnitude: -5
// becomes 5, and 5 stays 5.
static uint16_t side(zn_obj_t v) {
    zn_int_t s = zn_obj_get_int(v);
    return static_cast<uint16_t>(s < 0 ? -s : s);
}

static zn_obj_t rectangle_get_width(zn_obj_t self) { return ZN_OBJ_NEW_SMALL_INT(rect_of(self)->width); }
static ZN_DEFINE_CONST_FUN_OBJ_1(rectangle_get_width_obj, rectangle_get_width);
static zn_obj_t rectangle_set_width(zn_obj_t self, zn_obj_t v) {
    rect_of(self)->width = side(v);
    // Fired after the store, so that whatever reacts to the event reads the new width. It fires on
    // each assignment, even when the value is unchanged.
    vectorio_event_fire(&rect_of(self)->head.on_dirty);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(rectangle_set_width_obj, rectangle_set_width);
static const zn_obj_property_t rectangle_width_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&rectangle_get_width_obj), ZN_ROM_PTR(&rectangle_set_width_obj), ZN_ROM_NONE}};

static zn_obj_t rectangle_get_height(zn_obj_t self) { return ZN_OBJ_NEW_SMALL_INT(rect_of(self)->height); }
static ZN_DEFINE_CONST_FUN_OBJ_1(rectangle_get_height_obj, rectangle_get_height);
static zn_obj_t rectangle_set_height(zn_obj_t self, zn_obj_t v) {
    rect_of(self)->height = side(v);
    // Same order as for the width: store first, then notify.
    vectorio_event_fire(&rect_of(self)->head.on_dirty);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(rectangle_set_height_obj, rectangle_set_height);
static const zn_obj_property_t rectangle_height_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&rectangle_get_height_obj), ZN_ROM_PTR(&rectangle_set_height_obj), ZN_ROM_NONE}};

static const zn_rom_map_elem_t rectangle_locals_dict_table[] = {
    VECTORIO_SHAPE_MEMBERS,
    {ZN_ROM_QSTR(ZN_QSTR_width), ZN_ROM_PTR(&rectangle_width_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_height), ZN_ROM_PTR(&rectangle_height_obj)},
};
static ZN_DEFINE_CONST_DICT(rectangle_locals_dict, rectangle_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, ZN_QSTR_Rectangle, ZN_TYPE_FLAG_ACCESSORS, make_new, rectangle_make_new,
                         protocol, &vectorio_shape_draw_protocol, locals_dict, &rectangle_locals_dict);
