// The members every vectorio shape has, read from and written to its vector shape.
#include "shared-bindings/vectorio/shape_members.h"

#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

// Implements the properties and the contains method common to the shapes, plus the last step of
// their construction. A shape object begins with a header, which is why its pointer can be cast
// here, and the header points to a separate vector shape holding position, visibility and shader.
// Most members go through that vector shape, while the colour index lives in the header and
// reports changes through the on_dirty event. vectorio_shape_finish must have run before any of
// these members is used, because it sets the pointer they follow.
static vectorio_shape_header_t *head_of(zn_obj_t self) { return static_cast<vectorio_shape_header_t *>(ZN_OBJ_TO_PTR(self)); }
static vectorio_vector_shape_t *vs_of(zn_obj_t self) { return head_of(self)->draw_protocol_instance; }

// Accepts a Palette or a ColorConverter and raises TypeError for anything else. The constructor
// and the pixel_shader setter share it, so both apply the same rule.
zn_obj_t vectorio_validate_shader(zn_obj_t shader) {
    if (!zn_obj_is_type(shader, &displayio_palette_type) && !zn_obj_is_type(shader, &displayio_colorconverter_type)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("unsupported %q type"), ZN_QSTR_pixel_shader);
    }
    return shader;
}

// Checks that a coordinate fits in 16 signed bits before narrowing it, so 40000 is rejected
// instead of wrapping to -25536.
static int16_t position(zn_int_t v, qstr name) { return static_cast<int16_t>(zn_arg_validate_int_range(v, -32768, 32767, name)); }

// Drawing code receives the vector shape and not the Python-visible object, as the protocol
// implementation below works on the former.
static void *shape_get_protocol_self(zn_obj_t self) { return vs_of(self); }

const vectorio_draw_protocol_t vectorio_shape_draw_protocol = {ZN_QSTR_protocol_draw, shape_get_protocol_self,
                                                               &vectorio_vector_shape_draw_protocol_impl};

void vectorio_shape_finish(vectorio_shape_header_t *head, vectorio_get_area_fun get_area, vectorio_get_pixel_fun get_pixel,
                           const zn_arg_val_t *common) {
    // The shader and both coordinates are checked before the vector shape is made, so a bad
    // argument leaves none behind.
    zn_obj_t shader = vectorio_validate_shader(common[VECTORIO_ARG_pixel_shader].u_obj);
    int16_t x = position(common[VECTORIO_ARG_x].u_int, ZN_QSTR_x);
    int16_t y = position(common[VECTORIO_ARG_y].u_int, ZN_QSTR_y);
    // Stored one higher than the Python value: the default 0 is kept as 1. The getter and setter
    // below rely on the same offset.
    head->color_index = static_cast<uint16_t>(common[VECTORIO_ARG_color_index].u_int + 1);
    vectorio_vector_shape_t *vs = vectorio_vector_shape_new(ZN_OBJ_FROM_PTR(head), get_area, get_pixel, shader, x, y);
    head->draw_protocol_instance = vs;
    // Comes last because the event needs the finished vector shape. From here on, firing on_dirty,
    // as the colour index setter does, reaches it.
    vectorio_event_attach(&head->on_dirty, vs);
}

static zn_obj_t shape_get_x(zn_obj_t self) { return ZN_OBJ_NEW_SMALL_INT(vs_of(self)->x); }
static zn_obj_t shape_set_x(zn_obj_t self, zn_obj_t v) {
    common_hal_vectorio_vector_shape_set_x(vs_of(self), position(zn_obj_get_int(v), ZN_QSTR_x));
    return zn_const_none;
}
static zn_obj_t shape_get_y(zn_obj_t self) { return ZN_OBJ_NEW_SMALL_INT(vs_of(self)->y); }
static zn_obj_t shape_set_y(zn_obj_t self, zn_obj_t v) {
    common_hal_vectorio_vector_shape_set_y(vs_of(self), position(zn_obj_get_int(v), ZN_QSTR_y));
    return zn_const_none;
}
static zn_obj_t shape_get_location(zn_obj_t self) {
    zn_obj_t xy[2] = {ZN_OBJ_NEW_SMALL_INT(vs_of(self)->x), ZN_OBJ_NEW_SMALL_INT(vs_of(self)->y)};
    return zn_obj_new_tuple(2, xy);
}
static zn_obj_t shape_set_location(zn_obj_t self, zn_obj_t v) {
    // Takes a tuple of exactly two integers; a list is refused.
    zn_arg_validate_type(v, &zn_type_tuple, ZN_QSTR_location);
    size_t n;
    zn_obj_t *xy;
    zn_obj_get_array(v, &n, &xy);
    zn_arg_validate_length(n, 2, ZN_QSTR_location);
    // Both values are checked before either is stored, so a bad y leaves the old x in place.
    int16_t x = position(zn_arg_validate_type_int(xy[0], ZN_QSTR_x), ZN_QSTR_x);
    int16_t y = position(zn_arg_validate_type_int(xy[1], ZN_QSTR_y), ZN_QSTR_y);
    vectorio_vector_shape_t *vs = vs_of(self);
    // Writes both fields directly and marks the shape dirty once for the whole move. Assigning the
    // current location does nothing.
    if (vs->x != x || vs->y != y) {
        vs->x = x;
        vs->y = y;
        common_hal_vectorio_vector_shape_set_dirty(vs);
    }
    return zn_const_none;
}
static zn_obj_t shape_get_hidden(zn_obj_t self) { return zn_obj_new_bool(vs_of(self)->hidden); }
static zn_obj_t shape_set_hidden(zn_obj_t self, zn_obj_t v) {
    common_hal_vectorio_vector_shape_set_hidden(vs_of(self), zn_obj_is_true(v));
    return zn_const_none;
}
static zn_obj_t shape_get_pixel_shader(zn_obj_t self) { return vs_of(self)->pixel_shader; }
static zn_obj_t shape_set_pixel_shader(zn_obj_t self, zn_obj_t v) {
    common_hal_vectorio_vector_shape_set_pixel_shader(vs_of(self), vectorio_validate_shader(v));
    return zn_const_none;
}
static zn_obj_t shape_get_color_index(zn_obj_t self) {
    // Undoes the stored offset, so 8 reads as 7. The cast wraps a stored 0 to 65535, which matches
    // the setter, where 65535 + 1 wraps to 0.
    return ZN_OBJ_NEW_SMALL_INT(static_cast<uint16_t>(head_of(self)->color_index - 1u));
}
static zn_obj_t shape_set_color_index(zn_obj_t self, zn_obj_t v) {
    head_of(self)->color_index = static_cast<uint16_t>(zn_obj_get_int(v) + 1);
    // The index is kept in the header, outside the vector shape, so the change has to be announced
    // through the event.
    vectorio_event_fire(&head_of(self)->on_dirty);
    return zn_const_none;
}
static zn_obj_t shape_contains(zn_obj_t self, zn_obj_t x, zn_obj_t y) {
    // The point obeys the same 16-bit limits as a position: a coordinate outside them is an error,
    // not a False result.
    int16_t px = position(zn_obj_get_int(x), ZN_QSTR_x), py = position(zn_obj_get_int(y), ZN_QSTR_y);
    return zn_obj_new_bool(common_hal_vectorio_vector_shape_contains(vs_of(self), px, py));
}
ZN_DEFINE_CONST_FUN_OBJ_3(vectorio_shape_contains_obj, shape_contains);

// Builds the getter and setter function objects and the property for one name; shape_get_name and
// shape_set_name must already exist. The property itself is not static, since the header declares
// it for the shape classes' member tables.
#define SHAPE_PROPERTY(name)                                                                                       \
    static ZN_DEFINE_CONST_FUN_OBJ_1(shape_get_##name##_obj, shape_get_##name);                                    \
    static ZN_DEFINE_CONST_FUN_OBJ_2(shape_set_##name##_obj, shape_set_##name);                                    \
    const zn_obj_property_t vectorio_shape_##name##_obj = {                                                        \
        {&zn_type_property}, {ZN_ROM_PTR(&shape_get_##name##_obj), ZN_ROM_PTR(&shape_set_##name##_obj), ZN_ROM_NONE}}

SHAPE_PROPERTY(x);
SHAPE_PROPERTY(y);
SHAPE_PROPERTY(location);
SHAPE_PROPERTY(hidden);
SHAPE_PROPERTY(pixel_shader);
SHAPE_PROPERTY(color_index);
