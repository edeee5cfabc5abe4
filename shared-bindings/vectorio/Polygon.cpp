// vectorio.Polygon.
#include "py/runtime.h"
#include "shared-bindings/vectorio/shape_members.h"

// Binds a polygon shape to the interpreter: construction from keyword arguments, a readable and
// writable points property, and the type object. The constructor parses the common arguments and
// points into one array, stores the points, then hands the header and the polygon's area and pixel
// functions to vectorio_shape_finish, which builds the vector shape behind it. Position,
// visibility, shader and colour members come from the shared member list, and drawing goes through
// the shared draw protocol.
static zn_obj_t polygon_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    static const zn_arg_t allowed_args[] = {
        VECTORIO_COMMON_ARG_TABLE,
        {ZN_QSTR_points, ZN_ARG_OBJ | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    vectorio_polygon_t *self = zn_obj_malloc<vectorio_polygon_t>(&vectorio_polygon_type);
    // Set before the points are stored, because the same setter also serves later assignments to
    // the property and must find an empty list here.
    self->points_list = nullptr;
    self->len = 0;
    // The polygon's own argument follows the common ones, so points sits at index
    // VECTORIO_COMMON_ARGS, which is 4.
    common_hal_vectorio_polygon_set_points(self, args[VECTORIO_COMMON_ARGS].u_obj);
    vectorio_shape_finish(&self->head, common_hal_vectorio_polygon_get_area, common_hal_vectorio_polygon_get_pixel, args);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t polygon_get_points(zn_obj_t self) {
    return common_hal_vectorio_polygon_get_points(static_cast<vectorio_polygon_t *>(ZN_OBJ_TO_PTR(self)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(polygon_get_points_obj, polygon_get_points);
static zn_obj_t polygon_set_points(zn_obj_t self, zn_obj_t v) {
    common_hal_vectorio_polygon_set_points(static_cast<vectorio_polygon_t *>(ZN_OBJ_TO_PTR(self)), v);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(polygon_set_points_obj, polygon_set_points);
static const zn_obj_property_t polygon_points_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&polygon_get_points_obj), ZN_ROM_PTR(&polygon_set_points_obj), ZN_ROM_NONE}};

static const zn_rom_map_elem_t polygon_locals_dict_table[] = {
    VECTORIO_SHAPE_MEMBERS,
    {ZN_ROM_QSTR(ZN_QSTR_points), ZN_ROM_PTR(&polygon_points_obj)},
};
static ZN_DEFINE_CONST_DICT(polygon_locals_dict, polygon_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(vectorio_polygon_type, ZN_QSTR_Polygon, ZN_TYPE_FLAG_ACCESSORS, make_new, polygon_make_new, protocol,
                         &vectorio_shape_draw_protocol, locals_dict, &polygon_locals_dict);
