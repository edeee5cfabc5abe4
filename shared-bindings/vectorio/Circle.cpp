// vectorio.Circle.
#include "py/runtime.h"
#include "shared-bindings/vectorio/shape_members.h"

// Creates circle shapes and exposes their radius. The constructor parses the arguments common to
// the shapes along with its own radius, then hands the shared head the circle's area and pixel
// functions. Later radius changes are stored and announced through the head's dirty event.
static zn_obj_t circle_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    static const zn_arg_t allowed_args[] = {
        VECTORIO_COMMON_ARG_TABLE,
        {ZN_QSTR_radius, ZN_ARG_INT | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The radius follows the common arguments, so their count is its index. The range keeps the
    // value within uint16_t.
    zn_int_t radius = zn_arg_validate_int_range(args[VECTORIO_COMMON_ARGS].u_int, 1, 32767, ZN_QSTR_radius);
    vectorio_circle_t *self = zn_obj_malloc<vectorio_circle_t>(&vectorio_circle_type);
    // Stored before the area and pixel functions are handed over, so a call to them would find the
    // radius set.
    self->radius = static_cast<uint16_t>(radius);
    vectorio_shape_finish(&self->head, common_hal_vectorio_circle_get_area, common_hal_vectorio_circle_get_pixel, args);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t circle_get_radius(zn_obj_t self) {
    return ZN_OBJ_NEW_SMALL_INT(static_cast<vectorio_circle_t *>(ZN_OBJ_TO_PTR(self))->radius);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(circle_get_radius_obj, circle_get_radius);
static zn_obj_t circle_set_radius(zn_obj_t self_in, zn_obj_t v) {
    vectorio_circle_t *self = static_cast<vectorio_circle_t *>(ZN_OBJ_TO_PTR(self_in));
    zn_int_t r = zn_obj_get_int(v);
    // A negative radius is stored as its absolute value, so -5 becomes 5.
    self->radius = static_cast<uint16_t>(r < 0 ? -r : r);
    // Fired after the store, so a listener that reads the radius gets the new value.
    vectorio_event_fire(&self->head.on_dirty);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(circle_set_radius_obj, circle_set_radius);
// Has a getter and a setter but no deleter.
static const zn_obj_property_t circle_radius_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&circle_get_radius_obj), ZN_ROM_PTR(&circle_set_radius_obj), ZN_ROM_NONE}};

static const zn_rom_map_elem_t circle_locals_dict_table[] = {
    VECTORIO_SHAPE_MEMBERS,
    {ZN_ROM_QSTR(ZN_QSTR_radius), ZN_ROM_PTR(&circle_radius_obj)},
};
static ZN_DEFINE_CONST_DICT(circle_locals_dict, circle_locals_dict_table);

// The shared draw protocol is what lets the drawing code treat a circle like any other shape.
ZN_DEFINE_CONST_OBJ_TYPE(vectorio_circle_type, ZN_QSTR_Circle, ZN_TYPE_FLAG_ACCESSORS, make_new, circle_make_new, protocol,
                         &vectorio_shape_draw_protocol, locals_dict, &circle_locals_dict);
