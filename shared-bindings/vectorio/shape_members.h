// Members shared by vectorio's shape classes, and their constructor's common arguments.
#pragma once

#include "py/obj.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-module/vectorio/shapes.h"

// Gives the shape classes one common set of members and constructor arguments. A class places
// VECTORIO_SHAPE_MEMBERS in its locals table and VECTORIO_COMMON_ARG_TABLE at the start of its
// argument table, adding its own entries after each. Once its own fields are set, its constructor
// passes the parsed array to vectorio_shape_finish.
extern const zn_obj_property_t vectorio_shape_x_obj;
extern const zn_obj_property_t vectorio_shape_y_obj;
extern const zn_obj_property_t vectorio_shape_location_obj;
extern const zn_obj_property_t vectorio_shape_hidden_obj;
extern const zn_obj_property_t vectorio_shape_pixel_shader_obj;
extern const zn_obj_property_t vectorio_shape_color_index_obj;
extern const zn_obj_fun_builtin_fixed_t vectorio_shape_contains_obj;
extern const vectorio_draw_protocol_t vectorio_shape_draw_protocol;

// Ends without a comma, so the table using it writes one before its own entries.
#define VECTORIO_SHAPE_MEMBERS                                                             \
    {ZN_ROM_QSTR(ZN_QSTR_x), ZN_ROM_PTR(&vectorio_shape_x_obj)},                           \
        {ZN_ROM_QSTR(ZN_QSTR_y), ZN_ROM_PTR(&vectorio_shape_y_obj)},                       \
        {ZN_ROM_QSTR(ZN_QSTR_location), ZN_ROM_PTR(&vectorio_shape_location_obj)},         \
        {ZN_ROM_QSTR(ZN_QSTR_hidden), ZN_ROM_PTR(&vectorio_shape_hidden_obj)},             \
        {ZN_ROM_QSTR(ZN_QSTR_pixel_shader), ZN_ROM_PTR(&vectorio_shape_pixel_shader_obj)}, \
        {ZN_ROM_QSTR(ZN_QSTR_color_index), ZN_ROM_PTR(&vectorio_shape_color_index_obj)},   \
        {ZN_ROM_QSTR(ZN_QSTR_contains), ZN_ROM_PTR(&vectorio_shape_contains_obj)}

// Keyword arguments every shape takes after its own: pixel_shader, x, y, color_index.
enum { VECTORIO_ARG_pixel_shader, VECTORIO_ARG_x, VECTORIO_ARG_y, VECTORIO_ARG_color_index, VECTORIO_COMMON_ARGS };
// The entries must stay in the order of the enum above, because the enum values index the parsed
// array. They must also come first in a class's table, so that its own arguments start at
// VECTORIO_COMMON_ARGS. Only pixel_shader is required; the others default to 0.
#define VECTORIO_COMMON_ARG_TABLE                                                        \
    {ZN_QSTR_pixel_shader, ZN_ARG_OBJ | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}}, \
        {ZN_QSTR_x, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},                            \
        {ZN_QSTR_y, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},                            \
        {ZN_QSTR_color_index, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}}

// Returns the shader it was given, so the check can be used inside an expression, and raises
// TypeError on an unsupported type.
zn_obj_t vectorio_validate_shader(zn_obj_t shader);
// Makes the shape's vector shape from the common arguments (given from index first).
void vectorio_shape_finish(vectorio_shape_header_t *head, vectorio_get_area_fun get_area, vectorio_get_pixel_fun get_pixel,
                           const zn_arg_val_t *common);
