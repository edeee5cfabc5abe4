// dict and OrderedDict over the hash map, and their views.
#pragma once

#include "py/obj.h"

extern const zn_obj_dict_t zn_const_empty_dict_obj;
extern const zn_obj_type_t zn_type_dict_view;

void zn_obj_dict_init(zn_obj_dict_t *dict, size_t n_args);
size_t zn_obj_dict_len(zn_obj_t self_in);
zn_obj_t zn_obj_dict_get(zn_obj_t self_in, zn_obj_t index);
zn_obj_t zn_obj_dict_store(zn_obj_t self_in, zn_obj_t key, zn_obj_t value);
zn_obj_t zn_obj_dict_delete(zn_obj_t self_in, zn_obj_t key);
zn_obj_t zn_obj_dict_copy(zn_obj_t self_in);
zn_obj_t zn_obj_dict_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args);
bool zn_obj_is_dict_or_ordereddict(zn_obj_t o);
void zn_ensure_not_fixed(const zn_obj_dict_t *dict);
static inline zn_map_t *zn_obj_dict_get_map(zn_obj_t dict) {
    return &static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(dict))->map;
}
// Next filled slot at or after *cur, advancing *cur past it; null at the end.
zn_map_elem_t *zn_dict_iter_next(zn_obj_dict_t *dict, size_t *cur);
