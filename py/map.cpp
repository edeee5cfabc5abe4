// Maps from object to object and key-only sets.
//
// A map is either a hash table with open addressing and linear probing, or an ordered array
// searched linearly (OrderedDict and every constant name table). A 128-byte cache in the
// interpreter state remembers where each key word was last found; it is only a hint, checked by
// one compare before the real search.
#include "py/map.h"
#include "py/gc.h"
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

// Where a probe starts: hash modulo alloc. Text hashes are below 256, so in a table larger than
// that the hash is the slot and the division (tens of cycles) is not needed.
static inline size_t probe_start(size_t hash, size_t alloc) { return hash < alloc ? hash : hash % alloc; }

// ---- Lookup cache ----
static inline void map_cache_set(zn_const_obj_t key, size_t pos) {
    *zn_map_cache_byte(key) = static_cast<uint8_t>(pos & 0xff);
}

// ---- The answer of the last search for a text key ----
// A dict is often searched for a text key and then written at it (d[k] = d.get(k, 0) + 1): the
// search's answer (the slot holding the key, or the slot an add would fill) is kept here, so that
// the add that follows for the same text needs no second probe. Every change of any map in this
// file forgets it; it is only taken for a search that ran no Python code, for the same map,
// table, size and count, and a key of the same hash and text (so a key object freed and made
// again at the same address cannot be mistaken for it).
namespace {
constexpr size_t MEMO_TEXT_MAX = 24;
struct search_memo_t {
    const zn_map_t *map; // null: nothing kept
    const zn_map_elem_t *table;
    size_t alloc;
    size_t used;
    size_t hash;
    size_t len;
    size_t slot;
    bool found;
    byte text[MEMO_TEXT_MAX];
};
search_memo_t search_memo;
} // namespace

static inline void map_changed() { search_memo.map = nullptr; }

// ---- Maps ----
void zn_map_init(zn_map_t *map, size_t n) {
    map_changed();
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
    map_changed();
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
    map_changed();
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
    map_changed();
    if (!map->is_fixed) {
        m_del(zn_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

// Whether a str or bytes object that cannot keep its hash (constant data made without one) has
// been hashed as a key: until then every str and bytes key in a hash table carries its hash
// (the hash is always worked out and kept before a key is placed), so the probe of a text key
// needs no test for a hash not yet computed. Once set it stays set.
namespace {
bool text_keys_unhashed;
} // namespace

// The hash of a str or bytes key made without one, worked out and kept.
ZN_NOINLINE static size_t text_key_first_hash(zn_obj_str_t *s) {
    size_t hash = zn_obj_str_compute_hash(s);
    if (ZN_UNLIKELY(s->hash == 0)) {
        text_keys_unhashed = true; // constant data: the hash cannot be kept
    }
    return hash;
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
    if (zn_obj_is_type(key, &zn_type_str) || zn_obj_is_type(key, &zn_type_bytes)) {
        // A str or bytes object made from text mostly carries its hash already.
        zn_obj_str_t *s = static_cast<zn_obj_str_t *>(ZN_OBJ_TO_PTR(key));
        return s->hash != 0 ? s->hash : text_key_first_hash(s);
    }
    return static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(zn_unary_op(ZN_UNARY_OP_HASH, key)));
}

static inline zn_obj_t slot_key(const zn_map_elem_t &e) { return e.key; }
static inline zn_obj_t slot_key(const zn_obj_t &e) { return e; }
static inline zn_obj_t &slot_key_ref(zn_map_elem_t &e) { return e.key; }
static inline zn_obj_t &slot_key_ref(zn_obj_t &e) { return e; }

// Empties the slot at pos of a hash table. An empty slot ends later probes, so a key whose
// successor is empty can become empty itself; otherwise it must stay a deleted marker.
template <typename Slot>
static inline void slot_remove(Slot *table, size_t alloc, size_t pos) {
    size_t next = pos + 1 == alloc ? 0 : pos + 1;
    slot_key_ref(table[pos]) = slot_key(table[next]) == ZN_OBJ_NULL ? ZN_OBJ_NULL : ZN_OBJ_SENTINEL;
}

// Two distinct words that are both small ints, or both interned strings, are never equal keys:
// only other pairs need the full comparison.
static inline bool map_keys_differ_by_word(zn_obj_t a, zn_obj_t b) {
    return (zn_obj_word(a) & zn_obj_word(b) & 1) != 0 || (zn_obj_is_qstr(a) && zn_obj_is_qstr(b));
}

// Whether the hash of key is computed without running Python code.
static inline bool map_key_hash_is_plain(zn_obj_t key) {
    return zn_obj_is_small_int(key) || zn_obj_is_qstr(key) || zn_obj_is_type(key, &zn_type_str) ||
           zn_obj_is_type(key, &zn_type_bytes);
}

// The full comparison of two keys may run Python code (__eq__) that changes the very table being
// searched. The search then starts again on the table as it is now: this tells whether the slot
// it was reading still holds the key it compared.
template <typename Slot>
static inline bool table_changed(Slot *const *table_ref, const size_t *alloc_ref, Slot *table, size_t alloc,
                                 size_t pos, zn_obj_t k) {
    return *table_ref != table || *alloc_ref != alloc || slot_key(table[pos]) != k;
}

// KEY_ASK: only the full comparison (which may run Python code) can tell. The matchers of small
// ints and texts give it up then, and the generic search, whose frame is small, decides.
typedef enum { KEY_DIFFERENT, KEY_EQUAL, KEY_TABLE_CHANGED, KEY_ASK } key_match_t;

// Whether the filled or deleted slot at pos holds key; by_word: keys compare by word only.
template <typename Slot>
static inline key_match_t slot_match(Slot *const *table_ref, const size_t *alloc_ref, Slot *table, size_t alloc,
                                     size_t pos, zn_obj_t key, bool by_word) {
    zn_obj_t k = slot_key(table[pos]);
    if (k == key) {
        return KEY_EQUAL;
    }
    if (by_word || k == ZN_OBJ_SENTINEL || map_keys_differ_by_word(k, key)) {
        return KEY_DIFFERENT;
    }
    if (zn_obj_is_type(k, &zn_type_str) && zn_obj_is_type(key, &zn_type_str)) {
        // Two heap strs (the common keys of a dict built from text): their cached hashes tell
        // most of them apart before any comparison of the text, and no Python code runs.
        size_t hk = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(k))->hash;
        size_t hkey = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(key))->hash;
        if (hk != 0 && hkey != 0 && hk != hkey) {
            return KEY_DIFFERENT;
        }
        return zn_obj_str_equal(k, key) ? KEY_EQUAL : KEY_DIFFERENT;
    }
    bool equal = zn_obj_equal(k, key);
    if (ZN_UNLIKELY(table_changed(table_ref, alloc_ref, table, alloc, pos, k))) {
        return KEY_TABLE_CHANGED;
    }
    return equal ? KEY_EQUAL : KEY_DIFFERENT;
}

// A str or bytes key, interned or not, with what its comparisons need, read once per search.
// Against another str or bytes object, an interned string or a small int the answer needs no
// call (texts of different kinds are never equal); only other objects ask the full comparison.
typedef struct {
    zn_obj_t key;
    const zn_obj_type_t *type; // &zn_type_str or &zn_type_bytes
    size_t hash;
    size_t len;
    const byte *data; // null for an interned key
} text_key_t;

static inline bool text_key_init(text_key_t *t, zn_obj_t key, size_t hash) {
    if (zn_obj_is_qstr(key)) {
        t->type = &zn_type_str;
        t->len = 0;
        t->data = nullptr;
    } else if (zn_obj_is_type(key, &zn_type_str) || zn_obj_is_type(key, &zn_type_bytes)) {
        const zn_obj_str_t *s = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(key));
        t->type = s->base.type;
        t->len = s->len;
        t->data = s->data;
    } else {
        return false;
    }
    t->key = key;
    t->hash = hash;
    return true;
}

// The slot key k (filled, not the key word itself) against a text key.
static inline key_match_t text_key_match(zn_obj_t k, const text_key_t &t) {
    if (zn_obj_is_obj(k)) {
        const zn_obj_str_t *s = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(k));
        const zn_obj_type_t *type = s->base.type;
        if (type == t.type) {
            // Hash 0: not yet computed.
            if (s->hash != t.hash && s->hash != 0) {
                return KEY_DIFFERENT;
            }
            if (t.data == nullptr) {
                return zn_obj_str_equal(k, t.key) ? KEY_EQUAL : KEY_DIFFERENT;
            }
            return s->len == t.len && zn_bytes_equal(s->data, t.data, t.len) ? KEY_EQUAL : KEY_DIFFERENT;
        }
        return type == &zn_type_str || type == &zn_type_bytes ? KEY_DIFFERENT : KEY_ASK;
    }
    if (zn_obj_is_qstr(k)) {
        // Distinct interned words hold distinct texts; bytes are never interned.
        if (t.data == nullptr || t.type != &zn_type_str) {
            return KEY_DIFFERENT;
        }
        return zn_obj_str_equal(k, t.key) ? KEY_EQUAL : KEY_DIFFERENT;
    }
    return zn_obj_is_small_int(k) ? KEY_DIFFERENT : KEY_ASK;
}

// Whether keys compare by word: an all-qstr map, and no heap string key that could equal an
// interned one.
static inline bool map_compare_by_word(const zn_map_t *map, zn_obj_t key) {
    return map->all_keys_are_qstrs && !zn_obj_is_type(key, &zn_type_str);
}

// The comparisons of a hash-map probe. start () is called before each pass over the table;
// match (table, alloc, pos) compares the filled or deleted slot at pos with the key.
// by_word_always: the key is interned and the map all-qstr.
struct generic_matcher {
    zn_map_t *map;
    zn_obj_t key;
    bool by_word_always;
    bool by_word;
    void start() { by_word = by_word_always || map_compare_by_word(map, key); }
    // Every slot is looked at by match.
    static zn_map_elem_t *scan(zn_map_elem_t *slot, zn_map_elem_t *) { return slot; }
    // A search for such a key is not kept.
    static void keep(const zn_map_t *, const zn_map_elem_t *, size_t, bool) {}
    key_match_t match(zn_map_elem_t *table, size_t alloc, size_t pos) const {
        return slot_match(&map->table, &map->alloc, table, alloc, pos, key, by_word);
    }
    static constexpr bool can_ask = false;
};

// T: the key's type (&zn_type_str for an interned key too).
template <const zn_obj_type_t *T>
struct text_matcher {
    zn_map_t *map;
    text_key_t t;
    bool asked; // a slot only the full comparison can tell: the search is given up
    static constexpr bool can_ask = true;
    static void start() {}
    // Keeps the answer of a search (the slot holding the key, or the slot an add would fill) for
    // the add that may follow.
    void keep(const zn_map_t *m, const zn_map_elem_t *table, size_t slot, bool found) const {
        if (t.data == nullptr || t.len > MEMO_TEXT_MAX) {
            return;
        }
        search_memo.map = m;
        search_memo.table = table;
        search_memo.alloc = m->alloc;
        search_memo.used = m->used;
        search_memo.hash = t.hash;
        search_memo.len = t.len;
        search_memo.slot = slot;
        search_memo.found = found;
        zn_copy_bytes(search_memo.text, t.data, t.len);
    }
    // The first slot of [slot, end) that is not another T object with a different cached hash
    // (those never hold the key), or end: the probe's inner loop over long runs of such keys.
    // Four slots a step: the bound test and the advance are shared (dicts of texts with 8-bit
    // hashes have long runs of such keys).
    zn_map_elem_t *scan(zn_map_elem_t *slot, zn_map_elem_t *end) const {
        if (ZN_LIKELY(!text_keys_unhashed)) {
            return scan_keys<false>(slot, end);
        }
        return scan_keys<true>(slot, end);
    }
    // maybe_unhashed: a key in the table may have hash 0 (not yet computed), which can match.
    template <bool maybe_unhashed>
    ZN_NOINLINE zn_map_elem_t *scan_keys(zn_map_elem_t *slot, zn_map_elem_t *end) const {
        size_t hash = t.hash;
        auto passes = [hash](zn_obj_t k) {
            if (!zn_obj_is_obj(k) || zn_obj_word(k) <= zn_obj_word(ZN_OBJ_SENTINEL)) {
                return false;
            }
            const zn_obj_str_t *s = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(k));
            return s->base.type == T && s->hash != hash && (!maybe_unhashed || s->hash != 0);
        };
        for (; end - slot >= 4; slot += 4) {
            if (!passes(slot[0].key)) {
                return slot;
            }
            if (!passes(slot[1].key)) {
                return slot + 1;
            }
            if (!passes(slot[2].key)) {
                return slot + 2;
            }
            if (!passes(slot[3].key)) {
                return slot + 3;
            }
        }
        for (; slot < end; slot++) {
            if (!passes(slot->key)) {
                break;
            }
        }
        return slot;
    }
    key_match_t match(zn_map_elem_t *table, size_t alloc, size_t pos) {
        zn_obj_t k = table[pos].key;
        if (k == t.key) {
            return KEY_EQUAL;
        }
        if (k == ZN_OBJ_SENTINEL) {
            return KEY_DIFFERENT;
        }
        return text_key_match(k, t);
    }
};

// A small-int key: other small ints and interned strings never equal it, so a probe passes
// runs of them in a tight loop; other keys (True, floats, objects) take the full comparison.
struct int_matcher {
    zn_map_t *map;
    zn_obj_t key;
    bool asked;
    static constexpr bool can_ask = true;
    static void start() {}
    zn_map_elem_t *scan(zn_map_elem_t *slot, zn_map_elem_t *end) const {
        for (; slot < end; slot++) {
            zn_obj_t k = slot->key;
            if (!zn_obj_is_small_int(k) || k == key) {
                break;
            }
        }
        return slot;
    }
    static void keep(const zn_map_t *, const zn_map_elem_t *, size_t, bool) {}
    key_match_t match(zn_map_elem_t *table, size_t, size_t pos) const {
        zn_obj_t k = table[pos].key;
        if (k == key) {
            return KEY_EQUAL;
        }
        if (k == ZN_OBJ_SENTINEL || zn_obj_is_small_int(k) || zn_obj_is_qstr(k)) {
            return KEY_DIFFERENT;
        }
        return KEY_ASK;
    }
};

// The slot for a text key from the kept answer of the search just before, when it still holds:
// the key's slot, or the free slot that the add's probe would fill, filled now. Null when there
// is no such answer.
static zn_map_elem_t *map_add_from_memo(zn_map_t *map, const text_key_t &t) {
    const search_memo_t &m = search_memo;
    if (m.map != map || m.table != map->table || m.alloc != map->alloc || m.used != map->used || m.hash != t.hash ||
        m.len != t.len || t.data == nullptr || !zn_bytes_equal(m.text, t.data, t.len)) {
        return nullptr;
    }
    zn_map_elem_t *slot = map->table + m.slot;
    if (!m.found) {
        if (slot->key != ZN_OBJ_NULL && slot->key != ZN_OBJ_SENTINEL) {
            return nullptr; // cannot happen while the answer is kept
        }
        map_changed();
        map->used += 1;
        slot->key = t.key;
        slot->value = ZN_OBJ_NULL;
        map->all_keys_are_qstrs = 0; // a heap str or bytes key
    }
    map_cache_set(t.key, static_cast<size_t>(slot - map->table));
    return slot;
}

// Where a rehash puts a key: the first empty slot of its probe sequence (a new table holds no
// deleted slots and no key twice).
template <typename Slot>
static inline size_t first_empty_slot(const Slot *table, size_t alloc, size_t hash) {
    size_t pos = probe_start(hash, alloc);
    while (slot_key(table[pos]) != ZN_OBJ_NULL) {
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    return pos;
}

// A rehash places a map's key with its old slot index as the value (the values are copied once
// no more Python code can run), a set's key alone.
static inline void rehash_put(zn_map_elem_t *slot, zn_obj_t key, size_t old_pos) {
    slot->key = key;
    slot->value = ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(old_pos));
}
static inline void rehash_put(zn_obj_t *slot, zn_obj_t key, size_t) { *slot = key; }

// Places every key of old_table in new_table (zeroed, larger). A key's __hash__ may change the
// container meanwhile (changed (pos, key) tells): false when it did, and the caller then decides
// again on the container as it is now.
template <typename Slot, typename Changed>
static bool rehash_place(const Slot *old_table, size_t old_alloc, Slot *new_table, size_t new_alloc, Changed changed) {
    for (size_t i = 0; i < old_alloc; i++) {
        zn_obj_t key = slot_key(old_table[i]);
        if (key != ZN_OBJ_NULL && key != ZN_OBJ_SENTINEL) {
            size_t hash = map_key_hash(key);
            if (!map_key_hash_is_plain(key) && changed(i, key)) {
                return false;
            }
            rehash_put(&new_table[first_empty_slot(new_table, new_alloc, hash)], key, i);
        }
    }
    return true;
}

// The larger table of a rehash, with every key placed. When a key's __hash__ changed the
// container meanwhile, the placing starts again on the container as it is now, or gives null
// when it was cleared or grown meanwhile: it is then whole as that code left it.
template <typename Slot, typename Used>
static Slot *rehash_build(Slot *const *table_ref, const size_t *alloc_ref, Used used, size_t *new_alloc_out) {
    for (;;) {
        Slot *old_table = *table_ref;
        size_t old_alloc = *alloc_ref;
        size_t old_used = used();
        size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
        // Allocation raises before anything changes; heap memory comes zeroed.
        Slot *new_table = m_new0(Slot, new_alloc);
        auto changed = [&](size_t pos, zn_obj_t key) {
            return table_changed(table_ref, alloc_ref, old_table, old_alloc, pos, key) || used() != old_used;
        };
        if (rehash_place(old_table, old_alloc, new_table, new_alloc, changed)) {
            *new_alloc_out = new_alloc;
            return new_table;
        }
        if (*table_ref != old_table || *alloc_ref != old_alloc) {
            return nullptr;
        }
    }
}

// A rehash of an all-qstr map whose heap block already holds room for the larger table (an
// instance's members, reserved at the size its class's instances last had): the keys are placed
// again inside the block, in the order and slots a new table would give them, without an
// allocation. Their hashes run no Python code. Out of line: the copy of the old slots stays off
// the frame of zn_map_rehash, which a key's __hash__ may re-enter.
#define MAP_REHASH_IN_PLACE_MAX (10)
ZN_NOINLINE static bool map_rehash_in_place(zn_map_t *map) {
    size_t old_alloc = map->alloc;
    // Tables of a growth size up to 10 fill their blocks exactly unless reserved larger; others
    // (made at a caller's size, with a slot to spare in the last block) grow as ever.
    if (!map->all_keys_are_qstrs || map->table == nullptr || old_alloc > MAP_REHASH_IN_PLACE_MAX || (old_alloc & 1) != 0) {
        return false;
    }
    // The growth sizes begin 0, 2, 4, ..., 12: the even size x is entry x / 2.
    static_assert(hash_allocation_sizes[MAP_REHASH_IN_PLACE_MAX / 2 + 1] == MAP_REHASH_IN_PLACE_MAX + 2);
    size_t new_alloc = hash_allocation_sizes[old_alloc / 2 + 1];
    if (gc_nbytes(map->table) < new_alloc * sizeof(zn_map_elem_t)) {
        return false;
    }
    // A handful of slots: plain loops cost less than calls of memcpy and memset.
    zn_map_elem_t old[MAP_REHASH_IN_PLACE_MAX];
    zn_map_elem_t *table = map->table;
    for (size_t i = 0; i < old_alloc; i++) {
        old[i] = table[i];
    }
    for (size_t i = 0; i < new_alloc; i++) {
        table[i].key = ZN_OBJ_NULL;
        table[i].value = ZN_OBJ_NULL;
    }
    for (size_t i = 0; i < old_alloc; i++) {
        if (old[i].key != ZN_OBJ_NULL && old[i].key != ZN_OBJ_SENTINEL) {
            table[first_empty_slot(table, new_alloc, qstr_hash(ZN_OBJ_QSTR_VALUE(old[i].key)))] = old[i];
        }
    }
    map->alloc = new_alloc;
    return true;
}

void zn_map_rehash(zn_map_t *map) {
    if (map_rehash_in_place(map)) {
        return;
    }
    size_t new_alloc;
    zn_map_elem_t *new_table = rehash_build(&map->table, &map->alloc, [map] { return static_cast<size_t>(map->used); }, &new_alloc);
    if (new_table == nullptr) {
        return;
    }
    // No Python code runs from here on: the values are taken as they are now.
    map_changed();
    zn_map_elem_t *old_table = map->table;
    bool all_qstrs = true;
    for (size_t i = 0; i < new_alloc; i++) {
        zn_map_elem_t *e = &new_table[i];
        if (e->key != ZN_OBJ_NULL) {
            e->value = old_table[ZN_OBJ_SMALL_INT_VALUE(e->value)].value;
            all_qstrs = all_qstrs && zn_obj_is_qstr(e->key);
        }
    }
    if (old_table != nullptr) {
        m_del(zn_map_elem_t, old_table, map->alloc);
    }
    map->alloc = new_alloc;
    map->all_keys_are_qstrs = all_qstrs;
    map->table = new_table;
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
        if (alloc <= 8) {
            // A small table (instance attributes, most often) is read whole: a few word compares
            // cost less than the key's hash, and the key can only be in one slot.
            for (found = table; found < end; found++) {
                if (found->key == key) {
                    goto hit;
                }
            }
            return nullptr;
        }
        if (map->used != alloc) {
            // The probe starts at the key's hash and wraps round. A table with every slot used
            // has no empty slot to stop at: the answer is the same whichever slot the pass
            // begins at, so it begins at the first and needs no hash.
            start = table + probe_start(qstr_hash(ZN_OBJ_QSTR_VALUE(key)), alloc);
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
restart:
    // The table and the count are read afresh after every comparison that ran Python code.
    for (size_t pos = 0; pos < map->used; pos++) {
        zn_map_elem_t *table = map->table;
        zn_obj_t k = table[pos].key;
        bool equal = k == key;
        if (!equal && !compare_only_ptrs && !map_keys_differ_by_word(k, key)) {
            size_t alloc = map->alloc;
            equal = zn_obj_equal(k, key);
            if (ZN_UNLIKELY(table_changed(&map->table, &map->alloc, table, alloc, pos, k) || pos >= map->used)) {
                goto restart;
            }
        }
        if (equal) {
            zn_map_elem_t *elem = &table[pos];
            if (ZN_UNLIKELY(kind == ZN_MAP_LOOKUP_REMOVE_IF_FOUND)) {
                // Keep insertion order: move the later entries down and hand back the removed
                // value in the slot just past the new end.
                zn_obj_t value = elem->value;
                map_changed();
                map->used -= 1;
                memmove(elem, elem + 1, (map->used - pos) * sizeof(zn_map_elem_t));
                elem = map->table + map->used;
                elem->key = ZN_OBJ_NULL;
                elem->value = value;
                map_cache_set(key, pos);
                return elem;
            }
            map_cache_set(key, pos);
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
    map_changed();
    zn_map_elem_t *elem = map->table + map->used;
    map->used += 1;
    elem->key = key;
    elem->value = ZN_OBJ_NULL;
    if (!zn_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    map_cache_set(key, static_cast<size_t>(elem - map->table));
    return elem;
}

// A search with the matcher for the kind of key (a small int, a str or bytes value), which runs no
// Python code: true with *result set; false when the generic search must decide (a key of
// another kind, or a slot only the full comparison can tell; nothing was changed then). A text
// key is first offered to answer (t), whose slot, when not null, is the result.
template <typename Probe, typename Answer>
static inline bool probe_by_kind(zn_map_t *map, zn_obj_t key, Probe probe, Answer answer, zn_map_elem_t **result) {
    if (zn_obj_is_small_int(key)) {
        int_matcher im{map, key, false};
        *result = probe(static_cast<size_t>(ZN_OBJ_SMALL_INT_VALUE(key)), im);
        return !im.asked;
    }
    text_key_t t;
    if (!text_key_init(&t, key, 0)) {
        return false;
    }
    t.hash = map_key_hash(key); // no Python code for a str or bytes value
    zn_map_elem_t *slot = answer(t);
    if (slot != nullptr) {
        *result = slot;
        return true;
    }
    if (t.type == &zn_type_bytes) {
        text_matcher<&zn_type_bytes> tm{map, t, false};
        *result = probe(t.hash, tm);
        return !tm.asked;
    }
    text_matcher<&zn_type_str> tm{map, t, false};
    *result = probe(t.hash, tm);
    return !tm.asked;
}

// The probe of an add to a hash map, after the key's hash.
template <bool qstr_key, typename Matcher>
static zn_map_elem_t *map_hash_add_probe(zn_map_t *map, zn_obj_t key, size_t hash, Matcher &m) {
restart:
    if (map->alloc == 0) {
        zn_map_rehash(map);
    }
    m.start();
    for (;;) {
        size_t alloc = map->alloc;
        if (ZN_UNLIKELY(alloc == 0)) {
            goto restart;
        }
        zn_map_elem_t *table = map->table;
        zn_map_elem_t *end = table + alloc;
        // As for a lookup, a table with every slot used can be passed from its first slot when
        // keys compare by word: the key is found or the table grows.
        zn_map_elem_t *start = qstr_key && map->used == alloc ? table : table + probe_start(hash, alloc);
        // The pass runs from start to the end of the table, then from its first slot to start.
        zn_map_elem_t *slot = start;
        zn_map_elem_t *stop = end;
        zn_map_elem_t *avail_slot = nullptr;
        for (;;) {
            slot = m.scan(slot, stop);
            if (slot == stop) {
                if (stop == start) {
                    break;
                }
                slot = table;
                stop = start;
                continue;
            }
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
            } else {
                key_match_t match = m.match(table, alloc, static_cast<size_t>(slot - table));
                if constexpr (Matcher::can_ask) {
                    if (match == KEY_ASK) {
                        m.asked = true; // nothing changed yet
                        return nullptr;
                    }
                }
                if (ZN_UNLIKELY(match == KEY_TABLE_CHANGED)) {
                    goto restart;
                }
                if (match == KEY_EQUAL) {
                    map_cache_set(key, static_cast<size_t>(slot - table));
                    return slot;
                }
            }
            slot++;
        }
        if (avail_slot != nullptr) {
            if (ZN_UNLIKELY(avail_slot->key != ZN_OBJ_NULL && avail_slot->key != ZN_OBJ_SENTINEL)) {
                // A comparison filled the free slot found before it.
                goto restart;
            }
            map_changed();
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

// An add to a hash map, after the cache hint missed. Keys compare by word in an all-qstr map,
// unless the key is a heap string, which can equal an interned one. qstr_key: key is an
// interned string and the map all-qstr.
template <bool qstr_key>
ZN_NOINLINE static zn_map_elem_t *map_hash_add_generic(zn_map_t *map, zn_obj_t key) {
    // The hash comes first: a key's __hash__ may change the map.
    size_t hash = qstr_key ? qstr_hash(ZN_OBJ_QSTR_VALUE(key)) : map_key_hash(key);
    generic_matcher gm{map, key, qstr_key, false};
    return map_hash_add_probe<qstr_key>(map, key, hash, gm);
}

template <bool qstr_key>
ZN_NOINLINE static zn_map_elem_t *map_hash_add(zn_map_t *map, zn_obj_t key) {
    if constexpr (!qstr_key) {
        zn_map_elem_t *slot;
        if (probe_by_kind(
                map, key, [&](size_t hash, auto &m) { return map_hash_add_probe<false>(map, key, hash, m); },
                [map](const text_key_t &t) { return map_add_from_memo(map, t); }, &slot)) {
            return slot;
        }
    }
    // Any other key, or one that needs the full comparison: the search that may call Python
    // code runs in a frame of its own, after this one is gone.
    return map_hash_add_generic<qstr_key>(map, key);
}

// The probe of a lookup or a removal in a hash map, after the key's hash.
template <bool remove, typename Matcher>
static zn_map_elem_t *map_hash_find(zn_map_t *map, zn_obj_t key, size_t hash, Matcher &m) {
restart:
    m.start();
    size_t alloc = map->alloc;
    if (alloc == 0) {
        return nullptr;
    }
    zn_map_elem_t *table = map->table;
    zn_map_elem_t *start = table + probe_start(hash, alloc);
    // The pass runs from start to the end of the table, then from its first slot to start.
    zn_map_elem_t *slot = start;
    zn_map_elem_t *stop = table + alloc;
    zn_map_elem_t *avail_slot = nullptr; // the first deleted slot, where an add would go
    for (;;) {
        slot = m.scan(slot, stop);
        if (slot == stop) {
            if (stop == start) {
                return nullptr;
            }
            slot = table;
            stop = start;
            continue;
        }
        if (slot->key == ZN_OBJ_NULL) {
            if (!remove) {
                m.keep(map, table, static_cast<size_t>((avail_slot != nullptr ? avail_slot : slot) - table), false);
            }
            return nullptr;
        }
        if (!remove && slot->key == ZN_OBJ_SENTINEL && avail_slot == nullptr) {
            avail_slot = slot;
        }
        size_t pos = static_cast<size_t>(slot - table);
        key_match_t match = m.match(table, alloc, pos);
        if constexpr (Matcher::can_ask) {
            if (match == KEY_ASK) {
                m.asked = true;
                return nullptr;
            }
        }
        if (ZN_UNLIKELY(match == KEY_TABLE_CHANGED)) {
            goto restart;
        }
        if (match == KEY_EQUAL) {
            if (remove) {
                // The value stays for the caller.
                map_changed();
                map->used -= 1;
                slot_remove(table, alloc, pos);
            } else {
                m.keep(map, table, pos, true);
            }
            map_cache_set(key, pos);
            return slot;
        }
        slot++;
    }
}

// The search of a hash map for any key, in a small frame (a comparison may call Python code).
template <bool remove>
ZN_NOINLINE static zn_map_elem_t *map_find_generic(zn_map_t *map, zn_obj_t key) {
    // The hash comes first: a key's __hash__ may change the map.
    size_t hash = map_key_hash(key);
    generic_matcher gm{map, key, false, false};
    return map_hash_find<remove>(map, key, hash, gm);
}

// A lookup or a removal after the cache hint.
template <bool remove>
ZN_NOINLINE static zn_map_elem_t *map_find(zn_map_t *map, zn_obj_t key) {
    if (map->all_keys_are_qstrs) {
        if (zn_obj_is_qstr(key)) {
            if (!remove) {
                return map_qstr_search(map, key);
            }
        } else if (!zn_obj_is_type(key, &zn_type_str)) {
            // Only interned strings are present: only a heap string can equal one of them.
            return nullptr;
        }
    }
    if (map->is_ordered) {
        return map_lookup_ordered(map, key, remove ? ZN_MAP_LOOKUP_REMOVE_IF_FOUND : ZN_MAP_LOOKUP,
                                  map_compare_by_word(map, key));
    }
    zn_map_elem_t *slot;
    if (probe_by_kind(
            map, key, [&](size_t hash, auto &m) { return map_hash_find<remove>(map, key, hash, m); },
            [](const text_key_t &) -> zn_map_elem_t * { return nullptr; }, &slot)) {
        return slot;
    }
    return map_find_generic<remove>(map, key);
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

zn_map_elem_t *zn_map_lookup_qstr_add_search(zn_map_t *map, zn_obj_t key) {
    // The hash table of qstr keys (attributes, globals) takes the add directly.
    if (ZN_LIKELY(map->all_keys_are_qstrs && !map->is_ordered && !map->is_fixed)) {
        return map_hash_add<true>(map, key);
    }
    return zn_map_lookup(map, key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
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
    size_t new_alloc;
    zn_obj_t *new_table = rehash_build(&set->table, &set->alloc, [set] { return set->used; }, &new_alloc);
    if (new_table == nullptr) {
        return;
    }
    if (set->table != nullptr) {
        m_del(zn_obj_t, set->table, set->alloc);
    }
    set->alloc = new_alloc;
    set->table = new_table;
}

zn_obj_t zn_set_lookup(zn_set_t *set, zn_obj_t index, zn_map_lookup_kind_t kind) {
    bool add = (kind & ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & ZN_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    // The hash comes first: an element's __hash__ may change the set.
    size_t hash = map_key_hash(index);
restart:
    if (set->alloc == 0) {
        if (add) {
            zn_set_rehash(set);
        } else {
            return ZN_OBJ_NULL;
        }
    }
    for (;;) {
        size_t alloc = set->alloc;
        if (ZN_UNLIKELY(alloc == 0)) {
            goto restart;
        }
        zn_obj_t *table = set->table;
        size_t pos = probe_start(hash, alloc);
        size_t start_pos = pos;
        zn_obj_t *avail_slot = nullptr;
        for (;;) {
            zn_obj_t elem = table[pos];
            if (elem == ZN_OBJ_NULL) {
                if (add) {
                    if (avail_slot == nullptr) {
                        avail_slot = &table[pos];
                    }
                    break;
                }
                return ZN_OBJ_NULL;
            } else if (elem == ZN_OBJ_SENTINEL) {
                if (avail_slot == nullptr) {
                    avail_slot = &table[pos];
                }
            } else {
                key_match_t match = slot_match(&set->table, &set->alloc, table, alloc, pos, index, false);
                if (ZN_UNLIKELY(match == KEY_TABLE_CHANGED)) {
                    goto restart;
                }
                if (match == KEY_EQUAL) {
                    if (remove) {
                        set->used -= 1;
                        slot_remove(table, alloc, pos);
                    }
                    return elem;
                }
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
            if (ZN_UNLIKELY(*avail_slot != ZN_OBJ_NULL && *avail_slot != ZN_OBJ_SENTINEL)) {
                // A comparison filled the free slot found before it.
                goto restart;
            }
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
            slot_remove(set->table, set->alloc, pos);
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
