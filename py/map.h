// Lookups by interned-string key, inlined at the hot call sites (names, attributes, methods).
//
// The cache hint is checked here without a call; only a miss reaches the search in py/map.cpp.
#pragma once

#include "py/obj.h"
#include "py/state.h"

// The search behind a missed hint: key must be an interned-string word; the lookup never adds.
zn_map_elem_t *zn_map_lookup_qstr_search(zn_map_t *map, zn_obj_t key);
// The add behind a missed hint: zn_map_lookup (map, key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND) for the
// interned-string word key.
zn_map_elem_t *zn_map_lookup_qstr_add_search(zn_map_t *map, zn_obj_t key);

// The lookup cache's byte for key: the slot where key was last found in some map.
static inline uint8_t *zn_map_cache_byte(zn_const_obj_t key) {
    return &ZN_STATE_VM(map_lookup_cache)[(zn_obj_word(key) >> 2) & 127];
}

// The slot the cache names for key when it holds key, else null (the key may still be present).
static inline zn_map_elem_t *zn_map_hint(const zn_map_t *map, zn_obj_t key) {
    size_t pos = *zn_map_cache_byte(key);
    if (ZN_LIKELY(pos < map->alloc)) {
        zn_map_elem_t *slot = &map->table[pos];
        if (ZN_LIKELY(slot->key == key)) {
            return slot;
        }
    }
    return nullptr;
}

// The slot holding the interned-string word key, or null. Same result as zn_map_lookup (map,
// key, ZN_MAP_LOOKUP).
static inline zn_map_elem_t *zn_map_lookup_qstr(zn_map_t *map, zn_obj_t key) {
    zn_map_elem_t *slot = zn_map_hint(map, key);
    if (ZN_LIKELY(slot != nullptr)) {
        return slot;
    }
    return zn_map_lookup_qstr_search(map, key);
}

// The hint for a store: never a slot of a fixed map, whose entries do not change.
static inline zn_map_elem_t *zn_map_hint_for_store(const zn_map_t *map, zn_obj_t key) {
    return ZN_LIKELY(!map->is_fixed) ? zn_map_hint(map, key) : nullptr;
}

// The slot for the interned-string word key, added with a null value when absent. Same result as
// zn_map_lookup (map, key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND): null for a fixed map.
static inline zn_map_elem_t *zn_map_lookup_qstr_add(zn_map_t *map, zn_obj_t key) {
    zn_map_elem_t *slot = zn_map_hint_for_store(map, key);
    if (ZN_LIKELY(slot != nullptr)) {
        return slot;
    }
    return zn_map_lookup_qstr_add_search(map, key);
}

static inline zn_map_elem_t *zn_map_find_qstr(const zn_map_t *map, qstr q) {
    // Lookups never change the map; constant maps are only read.
    return zn_map_lookup_qstr(const_cast<zn_map_t *>(map), ZN_OBJ_NEW_QSTR(q));
}
