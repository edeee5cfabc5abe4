// tuple, named tuples and attribute tuples.
#pragma once

#include "py/obj.h"

// Declares the operations on tuples so that other sequence types with the same layout can put them
// in their own type slots. The layout is the contract: a length, then that many items, with room
// for extra words past the end. Attribute tuples keep a pointer to their field names there, while
// a named-tuple class keeps the names in its class record.
void zn_obj_tuple_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind);
zn_obj_t zn_obj_tuple_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_obj_t zn_obj_tuple_unary_op(zn_unary_op_t op, zn_obj_t self_in);
zn_obj_t zn_obj_tuple_binary_op(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs);
zn_obj_t zn_obj_tuple_subscr(zn_obj_t base, zn_obj_t index, zn_obj_t value);
zn_obj_t zn_obj_tuple_getiter(zn_obj_t o_in, zn_obj_iter_buf_t *iter_buf);
void zn_obj_tuple_get(zn_obj_t self_in, size_t *len, zn_obj_t **items);
void zn_obj_tuple_del(zn_obj_t self_in);

extern const zn_obj_fun_builtin_fixed_t zn_obj_tuple_count_obj;
extern const zn_obj_fun_builtin_var_t zn_obj_tuple_index_obj;

// A named-tuple class: a type record header followed by its field names.
typedef struct _zn_obj_namedtuple_type_t {
    // Must stay first, so that a pointer to the record is also a pointer to a zn_obj_type_t.
    zn_obj_type_t base;
    size_t n_fields;
    // Flexible array: an allocation must add room for n_fields entries to the size of the struct.
    qstr fields[];
} zn_obj_namedtuple_type_t;

size_t zn_obj_namedtuple_find_field(const zn_obj_namedtuple_type_t *type, qstr name);
zn_obj_namedtuple_type_t *zn_obj_new_namedtuple_base(size_t n_fields, zn_obj_t *fields);
zn_obj_t zn_obj_new_namedtuple_type(qstr name, size_t n_fields, zn_obj_t *fields);
zn_obj_t namedtuple_make_new(const zn_obj_type_t *type_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
void namedtuple_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind);
void namedtuple_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest);
extern const zn_obj_fun_builtin_fixed_t zn_namedtuple_obj;

// Attribute tuples: a tuple of n items followed by a pointer to n interned-string numbers.
extern const zn_obj_type_t zn_type_attrtuple;
// The items are copied, but fields is kept by address and must stay valid as long as the tuple.
zn_obj_t zn_obj_new_attrtuple(const qstr *fields, size_t n, const zn_obj_t *items);
void zn_obj_attrtuple_print_helper(const zn_print_t *print, const qstr *fields, zn_obj_tuple_t *o);
void zn_obj_attrtuple_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind);
void zn_obj_attrtuple_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest);

// Constant tuples in tables.
#define ZN_DEFINE_ROM_OBJ_TUPLE(name, ...)                                                                          \
    const struct {                                                                                                  \
        zn_obj_base_t base;                                                                                         \
        size_t len;                                                                                                 \
        zn_obj_t items[sizeof((zn_obj_t[]){__VA_ARGS__}) / sizeof(zn_obj_t)];                                       \
    } name = {{&zn_type_tuple}, sizeof((zn_obj_t[]){__VA_ARGS__}) / sizeof(zn_obj_t), {__VA_ARGS__}}
