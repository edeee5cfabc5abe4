// range and slice objects, polymorphic iterators and the sequence routines shared by str, bytes,
// list, tuple and array.
#pragma once

#include "py/obj.h"

typedef struct _zn_bound_slice_t {
    zn_int_t start;
    zn_int_t stop;
    zn_int_t step;
} zn_bound_slice_t;

typedef struct _zn_obj_slice_t {
    zn_obj_base_t base;
    zn_obj_t start;
    zn_obj_t stop;
    zn_obj_t step;
} zn_obj_slice_t;

typedef struct _zn_obj_range_t {
    zn_obj_base_t base;
    zn_int_t start;
    zn_int_t stop;
    zn_int_t step;
} zn_obj_range_t;

extern const zn_obj_type_t zn_type_range_it;

void zn_obj_slice_indices(zn_obj_t self_in, zn_int_t length, zn_bound_slice_t *result);
void zn_obj_slice_get(zn_obj_t self_in, zn_obj_t *start, zn_obj_t *stop, zn_obj_t *step);
// An index or slice with every part converted to an int beforehand: the conversion may run
// Python code (__int__) that resizes the very sequence, so a mutable sequence converts first and
// reads its length after.
zn_obj_t zn_seq_plain_index(zn_obj_t index);
bool zn_seq_get_fast_slice_indexes(zn_uint_t len, zn_obj_t slice, zn_bound_slice_t *indexes);
zn_obj_t zn_seq_extract_slice(const zn_obj_t *seq, zn_bound_slice_t *indexes);
size_t zn_seq_multiply_len(size_t item_count, size_t times);
// Byte size of count items of item_size each, raising MemoryError when it does not fit size_t.
size_t zn_seq_checked_bytes(size_t count, size_t item_size);
void zn_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
bool zn_seq_cmp_bytes(zn_uint_t op, const byte *data1, size_t len1, const byte *data2, size_t len2);
// Where a sequence of objects keeps its item array and its length: the routines below re-read
// both after each call into Python, which may resize or free a list's storage.
typedef struct _zn_seq_ref_t {
    zn_obj_t *const *items;
    const size_t *len;
} zn_seq_ref_t;
bool zn_seq_cmp_objs(zn_uint_t op, const zn_seq_ref_t *s1, const zn_seq_ref_t *s2);
// items1 < items2 item by item, for item arrays that nothing changes while they are compared
// (tuples): small ints and strs are compared here, the first other pair by zn_seq_cmp_objs.
bool zn_seq_less_fixed(const zn_obj_t *items1, size_t len1, const zn_obj_t *items2, size_t len2);
// a < b (True or False) for two small ints or two strs, else ZN_OBJ_NULL.
zn_obj_t zn_seq_less_plain(zn_obj_t a, zn_obj_t b);
zn_obj_t zn_seq_index_obj(const zn_seq_ref_t *seq, size_t n_args, const zn_obj_t *args);
zn_obj_t zn_seq_count_obj(const zn_seq_ref_t *seq, zn_obj_t value);

// The item of an exact list or tuple at a small-int index in range (negative from the end), or
// null when the subscript needs the type's own code (other types and indexes, out of range).
static inline zn_obj_t zn_seq_item_fast(zn_obj_t base, zn_obj_t index) {
    if (!zn_obj_is_small_int(index)) {
        return ZN_OBJ_NULL;
    }
    zn_int_t i = ZN_OBJ_SMALL_INT_VALUE(index);
    if (zn_obj_is_type(base, &zn_type_list)) {
        const zn_obj_list_t *l = static_cast<const zn_obj_list_t *>(ZN_OBJ_TO_PTR(base));
        size_t k = i < 0 ? static_cast<size_t>(i) + l->len : static_cast<size_t>(i);
        return k < l->len ? l->items[k] : ZN_OBJ_NULL;
    }
    if (zn_obj_is_type(base, &zn_type_tuple)) {
        const zn_obj_tuple_t *t = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(base));
        size_t k = i < 0 ? static_cast<size_t>(i) + t->len : static_cast<size_t>(i);
        return k < t->len ? t->items[k] : ZN_OBJ_NULL;
    }
    return ZN_OBJ_NULL;
}

// Polymorphic iterators: a C iterator defined by one function pointer, followed by the creator's
// own fields (at most three words in total when built in a caller's iterator buffer).
typedef struct _zn_obj_polymorph_iter_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
} zn_obj_polymorph_iter_t;

typedef struct _zn_obj_polymorph_iter_with_finaliser_t {
    zn_obj_base_t base;
    zn_fun_1_t iternext;
    zn_fun_1_t finaliser;
} zn_obj_polymorph_iter_with_finaliser_t;
extern const zn_obj_type_t zn_type_polymorph_iter_with_finaliser;

zn_obj_t zn_obj_new_getitem_iter(zn_obj_t *args, zn_obj_iter_buf_t *iter_buf);

extern const zn_obj_fun_builtin_var_t zn_builtin_enumerate_obj;
extern const zn_obj_type_t zn_type_getitem_iter;
