// array.array, bytearray and memoryview: one record and one set of handlers.
#pragma once

#include "py/obj.h"

// For a memoryview, bit 7 of typecode marks a writable view and free is the view's offset (in
// elements) from items, which always points at the start of the viewed object's storage (so
// the collector keeps that storage alive).
#define ZN_OBJ_ARRAY_TYPECODE_FLAG_RW (0x80)
#define ZN_OBJ_ARRAY_FREE_MAX (0xffffff)

typedef struct _zn_obj_array_t {
    zn_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
} zn_obj_array_t;
static_assert(sizeof(zn_obj_array_t) == 16, "array record: base, typecode/free, len, items");

zn_obj_array_t *array_new(char typecode, size_t n);
zn_obj_t zn_obj_new_bytearray_of_zeros(size_t n);
zn_obj_t zn_obj_new_bytearray_by_ref(size_t n, void *items);
zn_obj_t zn_obj_array_append(zn_obj_t self_in, zn_obj_t arg);
zn_obj_t zn_obj_array_extend(zn_obj_t self_in, zn_obj_t arg_in);
zn_int_t array_get_buffer(zn_obj_t o_in, zn_buffer_info_t *bufinfo, zn_uint_t flags);

extern const zn_obj_fun_builtin_fixed_t zn_obj_array_append_obj;
extern const zn_obj_fun_builtin_fixed_t zn_obj_array_extend_obj;

// The locals dicts of array and bytearray: slices of the shared str/bytes method table.
extern const zn_obj_dict_t zn_obj_array_locals_dict;
extern const zn_obj_dict_t zn_obj_bytearray_locals_dict;
