// list.
#pragma once

#include "py/obj.h"
#include "py/print.h"

// A print target with the separators that JSON output uses.
typedef struct _zn_print_ext_t {
    // Must stay the first member: C lets a pointer to this struct convert to a zn_print_t pointer
    // and back, which is how the separators can be reached.
    zn_print_t base;
    const char *item_separator;
    const char *key_separator;
} zn_print_ext_t;

void zn_obj_list_init(zn_obj_list_t *o, size_t n);
zn_obj_t zn_obj_list_append(zn_obj_t self_in, zn_obj_t arg);
// The index is unsigned, so a negative one must be resolved before the call: with 5 items, -1 has
// to arrive as 4.
zn_obj_t zn_obj_list_pop(zn_obj_t self_in, size_t index);
void zn_obj_list_insert(zn_obj_t self_in, size_t index, zn_obj_t item);
zn_obj_t zn_obj_list_clear(zn_obj_t self_in);
zn_obj_t zn_obj_list_remove(zn_obj_t self_in, zn_obj_t value);
zn_obj_t zn_obj_list_sort(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args);
void zn_obj_list_get(zn_obj_t self_in, size_t *len, zn_obj_t **items);
void zn_obj_list_set_len(zn_obj_t self_in, size_t len);
void zn_obj_list_store(zn_obj_t self_in, zn_obj_t index, zn_obj_t value);
zn_obj_t zn_obj_list_extend(zn_obj_t self_in, zn_obj_t arg_in);
void zn_quicksort(zn_obj_t *head, zn_obj_t *tail, zn_obj_t key_fn, zn_obj_t binop_less_result);
