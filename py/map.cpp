// Maps from object to object and key-only sets.
//
// A map is either a hash table with open addressing and linear probing, or an ordered array
// searched linearly (OrderedDict and every constant name table). A 128-byte cache in the
// interpreter state remembers where each key word was last found; it is only a hint, checked by
// one compare before the real search.
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"

// Table sizes for growth: roughly 1.3x steps of primes (and small evens) so that probing spreads.
static constexpr uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919,
    1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(ZN_ARRAY_SIZE(hash_allocation_sizes) == 34);

static size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (size_t i = 0; i < ZN_ARRAY_SIZE(hash_allocation_sizes); i++) {
        if (hash_allocation_sizes[i] >= x) {
            return hash_allocation_sizes[i];
        }
    }
    // Beyond the table: grow by half and keep the size odd. A size that no longer fits a word
    // cannot be allocated anyway.
    size_t grown;
    if (__builtin_add_overflow(x, x / 2, &grown)) {
        m_malloc_fail(SIZE_MAX);
    }
    return grown | 1;
}

// ---- Lookup cache ----
static inline void map_cache_set(zn_const_obj_t key, size_t pos) {
    *zn_map_cache_byte(key) = static_cast<uint8_t>(pos & 0xff);
}

// ---- Maps ----
void zn_map_init(zn_map_t *map, size_t n) {
    if (n == 0) {
        map->table = nullptr;
    } else {
        map->table = m_new0(zn_map_elem_t, n);
    }
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void zn_map_init_fixed_table(zn_map_t *map, size_t n, const zn_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = reinterpret_cast<zn_map_elem_t *>(const_cast<zn_obj_t *>(table));
}

zn_map_t *zn_map_new(size_t n) {
    zn_map_t *map = m_new_obj(zn_map_t);
    zn_map_init(map, n);
    return map;
}

void zn_map_deinit(zn_map_t *map) {
    if (!map->is_fixed) {
        m_del(zn_map_elem_t, map->table, map->alloc);
        map->table = nullptr;
    }
    map->used = 0;
    map->alloc = 0;
}

void zn_map_free(zn_map_t *map) {
    zn_map_deinit(map);
    m_del_obj(zn_map_t, map);
}

void zn_map_clear(zn_map_t *map) {
    if (!map->is_fixed) {
        m_del(zn_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

// Hash of a key: the stored hash of an interned string, the value of a small int (what the hash
// operation gives for it), otherwise the hash operation, which raises TypeError for unhashable
// keys before the table is touched.
static inline size_t map_key_hash(zn_obj_t key) {
    if (zn_obj_is_small_int(key)) {
        return static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(key));
    }
    if (zn_obj_is_qstr(key)) {
        return qstr_hash(ZN_OBJ_QSTR_VALUE(key));
    }
    return static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(zn_unary_op(ZN_UNARY_OP_HASH, key)));
}

// Key equality for the search. Two distinct small ints, or two distinct interned strings, are
// never equal, so only other pairs need the full comparison.
static inline bool map_keys_equal(zn_obj_t a, zn_obj_t b) {
    if (a == b) {
        return true;
    }
    if ((zn_obj_word(a) & zn_obj_word(b) & 1) != 0 || (zn_obj_is_qstr(a) && zn_obj_is_qstr(b))) {
        return false;
    }
    if (zn_obj_is_type(a, &zn_type_str) && zn_obj_is_type(b, &zn_type_str)) {
        // Two heap strs (the common keys of a dict built from text): their cached hashes tell
        // most of them apart before any comparison of the text.
        size_t ha = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(a))->hash;
        size_t hb = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(b))->hash;
        if (ha != 0 && hb != 0 && ha != hb) {
            return false;
        }
        return zn_obj_str_equal(a, b);
    }
    return zn_obj_equal(a, b);
}

static inline zn_obj_t slot_key(const zn_map_elem_t &e) { return e.key; }
static inline zn_obj_t slot_key(const zn_obj_t &e) { return e; }

// Where a rehash puts a key: the first empty slot of its probe sequence (a new table holds no
// deleted slots and no key twice).
template <typename Slot>
static inline size_t first_empty_slot(const Slot *table, size_t alloc, size_t hash) {
    size_t pos = hash % alloc;
    while (slot_key(table[pos]) != ZN_OBJ_NULL) {
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    return pos;
}

void zn_map_rehash(zn_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    zn_map_elem_t *old_table = map->table;
    // Allocation raises before anything changes; heap memory comes zeroed.
    zn_map_elem_t *new_table = m_new0(zn_map_elem_t, new_alloc);
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    if (old_table == nullptr) {
        return;
    }
    for (size_t i = 0; i < old_alloc; i++) {
        zn_obj_t key = old_table[i].key;
        if (key != ZN_OBJ_NULL && key != ZN_OBJ_SENTINEL) {
            new_table[first_empty_slot(new_table, new_alloc, map_key_hash(key))] = old_table[i];
            map->used += 1;
            if (!zn_obj_is_qstr(key)) {
                map->all_keys_are_qstrs = 0;
            }
        }
    }
    m_del(zn_map_elem_t, old_table, old_alloc);
}

// Lookup of an interned-string key in an all-qstr map: keys compare by word, and a deleted slot
// never matches, so the probe only stops at the key or at an empty slot.
static inline zn_map_elem_t *map_qstr_search(zn_map_t *map, zn_obj_t key) {
    zn_map_elem_t *table = map->table;
    zn_map_elem_t *found;
    if (map->is_ordered) {
        zn_map_elem_t *end = table + map->used;
        for (found = table; found < end; found++) {
            if (found->key == key) {
                goto hit;
            }
        }
        return nullptr;
    }
    {
        size_t alloc = map->alloc;
        if (alloc == 0) {
            return nullptr;
        }
        zn_map_elem_t *end = table + alloc;
        zn_map_elem_t *start = table;
        if (map->used != alloc) {
            // The probe starts at the key's hash and wraps round. A table with every slot used
            // has no empty slot to stop at: the answer is the same whichever slot the pass
            // begins at, so it begins at the first and needs no hash.
            start = table + qstr_hash(ZN_OBJ_QSTR_VALUE(key)) % alloc;
        }
        found = start;
        do {
            zn_obj_t k = found->key;
            if (k == key) {
                goto hit;
            }
            if (k == ZN_OBJ_NULL) {
                return nullptr;
            }
            if (++found == end) {
                found = table;
            }
        } while (found != start);
        return nullptr;
    }
hit:
    map_cache_set(key, static_cast<size_t>(found - table));
    return found;
}

static zn_map_elem_t *map_lookup_ordered(zn_map_t *map, zn_obj_t key, zn_map_lookup_kind_t kind, bool compare_only_ptrs) {
    zn_map_elem_t *elem = map->table;
    zn_map_elem_t *top = map->table + map->used;
    for (; elem < top; elem++) {
        if (elem->key == key || (!compare_only_ptrs && map_keys_equal(elem->key, key))) {
            if (ZN_UNLIKELY(kind == ZN_MAP_LOOKUP_REMOVE_IF_FOUND)) {
                // Keep insertion order: move the later entries down and hand back the removed
                // value in the slot just past the new end.
                zn_obj_t value = elem->value;
                size_t pos = static_cast<size_t>(elem - map->table);
                map->used -= 1;
                memmove(elem, elem + 1, (map->used - pos) * sizeof(zn_map_elem_t));
                elem = map->table + map->used;
                elem->key = ZN_OBJ_NULL;
                elem->value = value;
                map_cache_set(key, pos);
                return elem;
            }
            map_cache_set(key, static_cast<size_t>(elem - map->table));
            return elem;
        }
    }
    if (!(kind & ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc;
        if (__builtin_add_overflow(map->alloc, size_t(4), &new_alloc)) {
            m_malloc_fail(SIZE_MAX);
        }
        map->table = m_renew(zn_map_elem_t, map->table, map->alloc, new_alloc);
        memset(map->table + map->alloc, 0, (new_alloc - map->alloc) * sizeof(zn_map_elem_t));
        map->alloc = new_alloc;
    }
    elem = map->table + map->used;
    map->used += 1;
    elem->key = key;
    elem->value = ZN_OBJ_NULL;
    if (!zn_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    map_cache_set(key, static_cast<size_t>(elem - map->table));
    return elem;
}

// Whether keys compare by word: an all-qstr map, and no heap string key that could equal an
// interned one.
static inline bool map_compare_by_word(const zn_map_t *map, zn_obj_t key) {
    return map->all_keys_are_qstrs && !zn_obj_is_type(key, &zn_type_str);
}

// An add to a hash map, after the cache hint missed. Keys compare by word in an all-qstr map,
// unless the key is a heap string, which can equal an interned one. qstr_key: key is an
// interned string and the map all-qstr.
template <bool qstr_key>
ZN_NOINLINE static zn_map_elem_t *map_hash_add(zn_map_t *map, zn_obj_t key) {
    bool by_word = qstr_key || map_compare_by_word(map, key);
    if (map->alloc == 0) {
        zn_map_rehash(map);
    }
    size_t hash = qstr_key ? qstr_hash(ZN_OBJ_QSTR_VALUE(key)) : map_key_hash(key);
    for (;;) {
        size_t alloc = map->alloc;
        zn_map_elem_t *table = map->table;
        zn_map_elem_t *end = table + alloc;
        // As for a lookup, a table with every slot used can be passed from its first slot when
        // keys compare by word: the key is found or the table grows.
        zn_map_elem_t *start = qstr_key && map->used == alloc ? table : table + hash % alloc;
        zn_map_elem_t *slot = start;
        zn_map_elem_t *avail_slot = nullptr;
        do {
            zn_obj_t k = slot->key;
            if (k == ZN_OBJ_NULL) {
                if (avail_slot == nullptr) {
                    avail_slot = slot;
                }
                break;
            }
            if (k == ZN_OBJ_SENTINEL) {
                if (avail_slot == nullptr) {
                    avail_slot = slot;
                }
            } else if (k == key || (!by_word && map_keys_equal(k, key))) {
                map_cache_set(key, static_cast<size_t>(slot - table));
                return slot;
            }
            if (++slot == end) {
                slot = table;
            }
        } while (slot != start);
        if (avail_slot != nullptr) {
            map->used += 1;
            avail_slot->key = key;
            avail_slot->value = ZN_OBJ_NULL;
            if (!qstr_key && !zn_obj_is_qstr(key)) {
                map->all_keys_are_qstrs = 0;
            }
            map_cache_set(key, static_cast<size_t>(avail_slot - table));
            return avail_slot;
        }
        // Every slot is used: grow and probe again.
        zn_map_rehash(map);
    }
}

// A lookup or a removal after the cache hint.
template <bool remove>
ZN_NOINLINE static zn_map_elem_t *map_find(zn_map_t *map, zn_obj_t key) {
    bool by_word = map->all_keys_are_qstrs;
    if (by_word) {
        if (zn_obj_is_qstr(key)) {
            if (!remove) {
                return map_qstr_search(map, key);
            }
        } else if (zn_obj_is_type(key, &zn_type_str)) {
            by_word = false;
        } else {
            // Only interned strings are present: only a heap string can equal one of them.
            return nullptr;
        }
    }
    if (map->is_ordered) {
        return map_lookup_ordered(map, key, remove ? ZN_MAP_LOOKUP_REMOVE_IF_FOUND : ZN_MAP_LOOKUP, by_word);
    }
    size_t alloc = map->alloc;
    if (alloc == 0) {
        return nullptr;
    }
    zn_map_elem_t *table = map->table;
    size_t start = map_key_hash(key) % alloc;
    size_t pos = start;
    do {
        zn_obj_t k = table[pos].key;
        if (k == ZN_OBJ_NULL) {
            return nullptr;
        }
        if (k == key || (!by_word && k != ZN_OBJ_SENTINEL && map_keys_equal(k, key))) {
            if (remove) {
                map->used -= 1;
                // An empty slot ends later probes, so a key whose successor is empty can become
                // empty itself; otherwise it must stay a deleted marker. The value stays for
                // the caller.
                size_t next = pos + 1 == alloc ? 0 : pos + 1;
                table[pos].key = table[next].key == ZN_OBJ_NULL ? ZN_OBJ_NULL : ZN_OBJ_SENTINEL;
            }
            map_cache_set(key, pos);
            return &table[pos];
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    } while (pos != start);
    return nullptr;
}

zn_map_elem_t *zn_map_lookup(zn_map_t *map, zn_obj_t key, zn_map_lookup_kind_t kind) {
    zn_map_elem_t *slot;
    if (kind == ZN_MAP_LOOKUP) {
        slot = zn_map_hint(map, key);
        return slot != nullptr ? slot : map_find<false>(map, key);
    }
    if (ZN_UNLIKELY(map->is_fixed)) {
        // Constant tables are never changed; callers refuse earlier, this keeps ROM intact.
        return nullptr;
    }
    if (kind == ZN_MAP_LOOKUP_REMOVE_IF_FOUND) {
        return map_find<true>(map, key);
    }
    if ((slot = zn_map_hint(map, key)) != nullptr) {
        return slot;
    }
    if (map->is_ordered) {
        return map_lookup_ordered(map, key, kind, map_compare_by_word(map, key));
    }
    if (map->all_keys_are_qstrs && zn_obj_is_qstr(key)) {
        return map_hash_add<true>(map, key);
    }
    return map_hash_add<false>(map, key);
}

zn_map_elem_t *zn_map_lookup_qstr_search(zn_map_t *map, zn_obj_t key) {
    if (ZN_LIKELY(map->all_keys_are_qstrs)) {
        return map_qstr_search(map, key);
    }
    return map_find<false>(map, key);
}

// ---- Sets ----
void zn_set_init(zn_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    if (n == 0) {
        set->table = nullptr;
    } else {
        set->table = m_new0(zn_obj_t, n);
    }
}

void zn_set_rehash(zn_set_t *set) {
    size_t old_alloc = set->alloc;
    zn_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    zn_obj_t *new_table = m_new0(zn_obj_t, new_alloc);
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        zn_obj_t key = old_table[i];
        if (key != ZN_OBJ_NULL && key != ZN_OBJ_SENTINEL) {
            new_table[first_empty_slot(new_table, new_alloc, map_key_hash(key))] = key;
            set->used += 1;
        }
    }
    m_del(zn_obj_t, old_table, old_alloc);
}

zn_obj_t zn_set_lookup(zn_set_t *set, zn_obj_t index, zn_map_lookup_kind_t kind) {
    bool add = (kind & ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & ZN_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0) {
        if (add) {
            zn_set_rehash(set);
        } else {
            return ZN_OBJ_NULL;
        }
    }
    size_t hash = map_key_hash(index);
    for (;;) {
        size_t alloc = set->alloc;
        size_t pos = hash % alloc;
        size_t start_pos = pos;
        zn_obj_t *avail_slot = nullptr;
        for (;;) {
            zn_obj_t elem = set->table[pos];
            if (elem == ZN_OBJ_NULL) {
                if (add) {
                    if (avail_slot == nullptr) {
                        avail_slot = &set->table[pos];
                    }
                    break;
                }
                return ZN_OBJ_NULL;
            } else if (elem == ZN_OBJ_SENTINEL) {
                if (avail_slot == nullptr) {
                    avail_slot = &set->table[pos];
                }
            } else if (map_keys_equal(elem, index)) {
                if (remove) {
                    set->used -= 1;
                    size_t next = pos + 1 == alloc ? 0 : pos + 1;
                    set->table[pos] = set->table[next] == ZN_OBJ_NULL ? ZN_OBJ_NULL : ZN_OBJ_SENTINEL;
                }
                return elem;
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start_pos) {
                if (!add) {
                    return ZN_OBJ_NULL;
                }
                break;
            }
        }
        if (avail_slot != nullptr) {
            set->used += 1;
            *avail_slot = index;
            return index;
        }
        zn_set_rehash(set);
    }
}

zn_obj_t zn_set_remove_first(zn_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        zn_obj_t elem = set->table[pos];
        if (elem != ZN_OBJ_NULL && elem != ZN_OBJ_SENTINEL) {
            set->used -= 1;
            size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
            set->table[pos] = set->table[next] == ZN_OBJ_NULL ? ZN_OBJ_NULL : ZN_OBJ_SENTINEL;
            return elem;
        }
    }
    return ZN_OBJ_NULL;
}

void zn_set_clear(zn_set_t *set) {
    m_del(zn_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
