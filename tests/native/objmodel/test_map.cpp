// Maps and sets: probing, removal markers, growth sizes, ordered and fixed tables, the
// all-interned-keys mode and the lookup cache.
#include <vector>

#include "objmodel_support.h"
#include "py/objlist.h"

using objmodel::Interp;
using objmodel::raised_by;

namespace {

const uint16_t growth[] = {0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919,
                           1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907};

zn_obj_t qkey(qstr q) { return ZN_OBJ_NEW_QSTR(q); }

// Two distinct static names whose hashes fall on the same slot of a table of size alloc, and a
// third one on the same slot too.
std::vector<qstr> colliding(size_t alloc, size_t count) {
    for (qstr base = 2; base < ZN_QSTR_STATIC_COUNT; base++) {
        std::vector<qstr> out{base};
        for (qstr q = base + 1; q < ZN_QSTR_STATIC_COUNT && out.size() < count; q++) {
            if (qstr_hash(q) % alloc == qstr_hash(base) % alloc) {
                out.push_back(q);
            }
        }
        if (out.size() == count) {
            return out;
        }
    }
    return {};
}

size_t slot_of(zn_map_t *map, zn_map_elem_t *e) { return static_cast<size_t>(e - map->table); }

uint8_t &cache_byte(zn_obj_t key) { return ZN_STATE_VM(map_lookup_cache)[(zn_obj_word(key) >> 2) & 127]; }

class Map : public Interp {};

TEST_F(Map, InitClearDeinit) {
    zn_map_t m;
    zn_map_init(&m, 0);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_len), ZN_MAP_LOOKUP), nullptr);
    zn_map_init(&m, 5);
    EXPECT_EQ(m.alloc, 5u);
    EXPECT_EQ(m.used, 0u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(m.table[i].key, ZN_OBJ_NULL);
    }
    zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(3), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_none;
    EXPECT_FALSE(m.all_keys_are_qstrs);
    m.is_ordered = 0;
    zn_map_clear(&m);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    // Bits are words of the header: bit 0 all-qstr, bit 1 fixed, bit 2 ordered, then used.
    m.is_ordered = 1;
    m.used = 3;
    uint32_t first;
    memcpy(&first, &m, sizeof first);
    EXPECT_EQ(first, 1u | 4u | (3u << 3));
    m.used = 0;
    zn_map_deinit(&m);
    EXPECT_TRUE(m.is_ordered) << "deinit keeps the flag bits";
}

TEST_F(Map, GrowthSizesFollowTheTable) {
    for (size_t i = 0; i + 1 < ZN_ARRAY_SIZE(growth); i++) {
        zn_map_t m;
        zn_map_init(&m, growth[i]);
        zn_map_rehash(&m);
        EXPECT_EQ(m.alloc, growth[i + 1]) << "from " << growth[i];
        zn_map_deinit(&m);
    }
    // Sizes between entries go to the next entry.
    zn_map_t m;
    zn_map_init(&m, 9);
    zn_map_rehash(&m);
    EXPECT_EQ(m.alloc, 10u);
    zn_map_deinit(&m);
}

TEST_F(Map, GrowthBeyondTheTable) {
    zn_set_t s;
    zn_set_init(&s, 54907);
    zn_set_rehash(&s);
    // x = 54908: x + x / 2 with the low bit set.
    EXPECT_EQ(s.alloc, (54908u + 54908u / 2) | 1u);
    zn_set_clear(&s);
}

TEST_F(Map, AddingGrowsOnlyWhenFull) {
    zn_map_t m;
    zn_map_init(&m, 0);
    std::vector<size_t> seen;
    for (qstr q = 10; q < 10 + 130; q++) {
        size_t before = m.alloc;
        zn_map_elem_t *e = zn_map_lookup(&m, qkey(q), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, ZN_OBJ_NULL) << "a new slot comes with a null value";
        e->value = ZN_OBJ_NEW_SMALL_INT(q);
        if (m.alloc != before) {
            EXPECT_EQ(m.used, before + 1) << "grew only when every slot was used";
            seen.push_back(m.alloc);
        }
    }
    std::vector<size_t> expect(growth + 1, growth + 17); // 2 .. 167
    EXPECT_EQ(seen, expect);
    for (qstr q = 10; q < 10 + 130; q++) {
        zn_map_elem_t *e = zn_map_lookup(&m, qkey(q), ZN_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << q;
        EXPECT_EQ(e->value, ZN_OBJ_NEW_SMALL_INT(q));
    }
    EXPECT_EQ(zn_map_lookup(&m, qkey(5), ZN_MAP_LOOKUP), nullptr);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    zn_map_deinit(&m);
}

TEST_F(Map, RemovalMarkersAndReuse) {
    const size_t alloc = 10;
    std::vector<qstr> k = colliding(alloc, 3);
    ASSERT_EQ(k.size(), 3u);
    size_t home = qstr_hash(k[0]) % alloc;
    zn_map_t m;
    zn_map_init(&m, alloc);
    zn_map_elem_t *e0 = zn_map_lookup(&m, qkey(k[0]), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e0->value = ZN_OBJ_NEW_SMALL_INT(100);
    zn_map_elem_t *e1 = zn_map_lookup(&m, qkey(k[1]), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e1->value = ZN_OBJ_NEW_SMALL_INT(101);
    EXPECT_EQ(slot_of(&m, e0), home);
    EXPECT_EQ(slot_of(&m, e1), (home + 1) % alloc) << "linear probing";

    // Removing k0: the next slot holds k1, so k0's slot becomes a deleted marker (k1 stays
    // reachable), and the slot still holds the value for the caller.
    zn_map_elem_t *r = zn_map_lookup(&m, qkey(k[0]), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(r, e0);
    EXPECT_EQ(r->key, ZN_OBJ_SENTINEL);
    EXPECT_EQ(r->value, ZN_OBJ_NEW_SMALL_INT(100));
    EXPECT_EQ(m.used, 1u);
    EXPECT_EQ(zn_map_lookup(&m, qkey(k[0]), ZN_MAP_LOOKUP), nullptr);
    ASSERT_EQ(zn_map_lookup(&m, qkey(k[1]), ZN_MAP_LOOKUP), e1);

    // A new colliding key reuses the first deleted slot on its path.
    zn_map_elem_t *e2 = zn_map_lookup(&m, qkey(k[2]), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(e2, e0);
    EXPECT_EQ(e2->key, qkey(k[2]));
    EXPECT_EQ(m.used, 2u);

    // Removing k1, whose next slot is empty: its slot becomes empty again.
    r = zn_map_lookup(&m, qkey(k[1]), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(r, e1);
    EXPECT_EQ(r->key, ZN_OBJ_NULL);
    EXPECT_EQ(r->value, ZN_OBJ_NEW_SMALL_INT(101));
    EXPECT_EQ(zn_map_lookup(&m, qkey(k[1]), ZN_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.used, 1u);
    zn_map_deinit(&m);
}

TEST_F(Map, FullTableRehashesButADeletedSlotIsReusedFirst) {
    zn_map_t m;
    zn_map_init(&m, 4);
    for (qstr q = 30; q < 34; q++) {
        zn_map_lookup(&m, qkey(q), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_true;
    }
    EXPECT_EQ(m.alloc, 4u);
    // Every slot used: the next new key grows 4 -> 6.
    zn_map_lookup(&m, qkey(34), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_true;
    EXPECT_EQ(m.alloc, 6u);
    EXPECT_EQ(m.used, 5u);
    zn_map_lookup(&m, qkey(35), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_true;
    // Full again; remove one key whose successor is used so that it leaves a marker.
    size_t removed = 0;
    for (qstr q = 30; q < 36 && removed == 0; q++) {
        zn_map_elem_t *e = zn_map_lookup(&m, qkey(q), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, ZN_OBJ_SENTINEL) << "every successor is used in a full table";
        removed = q;
    }
    zn_map_elem_t *e = zn_map_lookup(&m, qkey(50), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(m.alloc, 6u) << "the deleted slot was reused";
    EXPECT_EQ(e->key, qkey(50));
    // Now every slot is used again: grow, and the rehash drops the markers.
    zn_map_lookup(&m, qkey(51), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_true;
    EXPECT_EQ(m.alloc, 8u);
    EXPECT_EQ(m.used, 7u);
    for (size_t i = 0; i < m.alloc; i++) {
        EXPECT_NE(m.table[i].key, ZN_OBJ_SENTINEL);
    }
    EXPECT_EQ(zn_map_lookup(&m, qkey(removed), ZN_MAP_LOOKUP), nullptr);
    zn_map_deinit(&m);
}

TEST_F(Map, OrderedMapKeepsInsertionOrder) {
    zn_map_t m;
    zn_map_init(&m, 0);
    m.is_ordered = 1;
    const qstr keys[] = {ZN_QSTR_zip, ZN_QSTR_abs, ZN_QSTR_map, ZN_QSTR_keys, ZN_QSTR_len};
    for (size_t i = 0; i < 5; i++) {
        zn_map_elem_t *e = zn_map_lookup(&m, qkey(keys[i]), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        EXPECT_EQ(slot_of(&m, e), i) << "appended at the end";
        e->value = ZN_OBJ_NEW_SMALL_INT(i);
        EXPECT_EQ(m.alloc, i < 4 ? 4u : 8u) << "grows by 4 slots";
    }
    zn_map_elem_t *r = zn_map_lookup(&m, qkey(ZN_QSTR_abs), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(m.used, 4u);
    EXPECT_EQ(slot_of(&m, r), 4u) << "the removed value comes back just past the end";
    EXPECT_EQ(r->key, ZN_OBJ_NULL);
    EXPECT_EQ(r->value, ZN_OBJ_NEW_SMALL_INT(1));
    const qstr after[] = {ZN_QSTR_zip, ZN_QSTR_map, ZN_QSTR_keys, ZN_QSTR_len};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(m.table[i].key, qkey(after[i])) << i;
    }
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_abs), ZN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_len), ZN_MAP_LOOKUP)->value, ZN_OBJ_NEW_SMALL_INT(4));
    // An int key in an ordered all-qstr map: not found at once, added at the end.
    EXPECT_EQ(zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(4), ZN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(slot_of(&m, zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(4), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)), 4u);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    zn_map_deinit(&m);
}

TEST_F(Map, FixedTablesAreOnlyRead) {
    static const zn_obj_t pairs[] = {qkey(ZN_QSTR_start), ZN_OBJ_NEW_SMALL_INT(1), qkey(ZN_QSTR_stop), ZN_OBJ_NEW_SMALL_INT(2)};
    zn_map_t m;
    zn_map_init_fixed_table(&m, 2, pairs);
    EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_stop), ZN_MAP_LOOKUP)->value, ZN_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_step), ZN_MAP_LOOKUP), nullptr);
    // Changing lookups are refused and change nothing.
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_step), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND), nullptr);
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_start), ZN_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(pairs[0], qkey(ZN_QSTR_start));
    zn_map_deinit(&m);
    EXPECT_EQ(m.table, reinterpret_cast<const zn_map_elem_t *>(pairs)) << "a fixed table is never freed";
}

TEST_F(Map, IntKeysLeaveTheAllQstrMode) {
    zn_map_t m;
    zn_map_init(&m, 0);
    zn_map_lookup(&m, qkey(ZN_QSTR_len), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_none;
    // An int key in an all-qstr map is not found without hashing.
    EXPECT_EQ(zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_true;
    EXPECT_FALSE(m.all_keys_are_qstrs);
    // Now keys are compared with ==: True is the key 1.
    zn_map_elem_t *e = zn_map_lookup(&m, zn_const_true, ZN_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, ZN_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(zn_map_lookup(&m, zn_obj_new_float(1.0f), ZN_MAP_LOOKUP), e);
    EXPECT_EQ(zn_map_lookup(&m, qkey(ZN_QSTR_len), ZN_MAP_LOOKUP)->value, zn_const_none);
    // A rehash starts over in the all-qstr mode and finds the int again.
    zn_map_rehash(&m);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    EXPECT_EQ(zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP)->value, zn_const_true);
    zn_map_deinit(&m);
}

struct add_ctx {
    zn_map_t *map;
    zn_obj_t key;
};
void map_add(add_ctx *c) { zn_map_lookup(c->map, c->key, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_none; }

TEST_F(Map, FailuresLeaveTheMapAsItWas) {
    zn_map_t m;
    zn_map_init(&m, 2);
    zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_none;
    zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(2), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = zn_const_none;
    zn_map_elem_t *table = m.table;
    // Unhashable key: TypeError before the table is touched.
    add_ctx c{&m, zn_obj_new_list(0, nullptr)};
    objmodel::raised_t r = objmodel::describe(raised_by(map_add, &c));
    EXPECT_EQ(r.type, &zn_type_TypeError) << r.text;
    EXPECT_EQ(m.used, 2u);
    // No memory for the growth: MemoryError, map unchanged.
    gc_lock();
    c.key = ZN_OBJ_NEW_SMALL_INT(3);
    r = objmodel::describe(raised_by(map_add, &c));
    gc_unlock();
    EXPECT_EQ(r.type, &zn_type_MemoryError) << r.text;
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(m.table, table);
    EXPECT_NE(zn_map_lookup(&m, ZN_OBJ_NEW_SMALL_INT(2), ZN_MAP_LOOKUP), nullptr);
    zn_map_deinit(&m);
}

TEST_F(Map, LookupCacheIsOnlyAHint) {
    zn_map_t m;
    zn_map_init(&m, 0);
    for (qstr q = 60; q < 80; q++) {
        zn_map_lookup(&m, qkey(q), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = ZN_OBJ_NEW_SMALL_INT(q);
    }
    zn_obj_t key = qkey(70);
    zn_map_elem_t *e = zn_map_lookup(&m, key, ZN_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(cache_byte(key), slot_of(&m, e)) << "a found key records its slot";
    // Every wrong hint still finds the key.
    for (int hint = 0; hint < 256; hint++) {
        cache_byte(key) = static_cast<uint8_t>(hint);
        ASSERT_EQ(zn_map_lookup(&m, key, ZN_MAP_LOOKUP), e) << hint;
    }
    // A hint that points at another key's slot does not make that key match.
    cache_byte(qkey(200)) = static_cast<uint8_t>(slot_of(&m, e));
    EXPECT_EQ(zn_map_lookup(&m, qkey(200), ZN_MAP_LOOKUP), nullptr);
    // A removed key is gone even though its hint still names its old slot.
    size_t pos = slot_of(&m, e);
    zn_map_lookup(&m, key, ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    cache_byte(key) = static_cast<uint8_t>(pos);
    EXPECT_EQ(zn_map_lookup(&m, key, ZN_MAP_LOOKUP), nullptr);
    // Ordered maps use the same hint.
    zn_map_t o;
    zn_map_init(&o, 0);
    o.is_ordered = 1;
    for (qstr q = 60; q < 66; q++) {
        zn_map_lookup(&o, qkey(q), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = ZN_OBJ_NEW_SMALL_INT(q);
    }
    cache_byte(qkey(63)) = 0;
    EXPECT_EQ(zn_map_lookup(&o, qkey(63), ZN_MAP_LOOKUP)->value, ZN_OBJ_NEW_SMALL_INT(63));
    EXPECT_EQ(cache_byte(qkey(63)), 3u);
    zn_map_deinit(&o);
    zn_map_deinit(&m);
}

// ---- Sets ----

class Set : public Interp {};

TEST_F(Set, AddFindRemove) {
    zn_set_t s;
    zn_set_init(&s, 0);
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP), ZN_OBJ_NULL);
    std::vector<size_t> sizes;
    for (int i = 0; i < 20; i++) {
        size_t before = s.alloc;
        EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(i), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND), ZN_OBJ_NEW_SMALL_INT(i));
        if (s.alloc != before) {
            sizes.push_back(s.alloc);
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17, 23}));
    EXPECT_EQ(s.used, 20u);
    // Adding an equal key finds the one present (True is 1).
    EXPECT_EQ(zn_set_lookup(&s, zn_const_true, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND), ZN_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(s.used, 20u);
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(7), ZN_MAP_LOOKUP_REMOVE_IF_FOUND), ZN_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(7), ZN_MAP_LOOKUP), ZN_OBJ_NULL);
    EXPECT_EQ(s.used, 19u);
    // Kind 3 toggles: removes a present key, adds an absent one.
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(8), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), ZN_OBJ_NEW_SMALL_INT(8));
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(8), ZN_MAP_LOOKUP), ZN_OBJ_NULL);
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(7), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), ZN_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(7), ZN_MAP_LOOKUP), ZN_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(s.used, 19u);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(i), ZN_MAP_LOOKUP) != ZN_OBJ_NULL, i != 8) << i;
    }
    zn_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.table, nullptr);
}

TEST_F(Set, RemoveMarkersAndRemoveFirstInSlotOrder) {
    zn_set_t s;
    zn_set_init(&s, 10);
    // Small ints hash to themselves: 3 and 13 collide on slot 3, 4 follows.
    for (int v : {3, 13, 4}) {
        zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(v), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(s.table[3], ZN_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(s.table[4], ZN_OBJ_NEW_SMALL_INT(13));
    EXPECT_EQ(s.table[5], ZN_OBJ_NEW_SMALL_INT(4));
    zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(3), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(s.table[3], ZN_OBJ_SENTINEL) << "the next slot is used";
    EXPECT_EQ(zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(13), ZN_MAP_LOOKUP), ZN_OBJ_NEW_SMALL_INT(13));
    zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(4), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(s.table[5], ZN_OBJ_NULL) << "the next slot is empty";
    // 23 reuses the deleted slot 3.
    zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(23), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.table[3], ZN_OBJ_NEW_SMALL_INT(23));
    zn_set_lookup(&s, ZN_OBJ_NEW_SMALL_INT(1), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // pop order is slot order: 1, 23, 13.
    EXPECT_EQ(zn_set_remove_first(&s), ZN_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(zn_set_remove_first(&s), ZN_OBJ_NEW_SMALL_INT(23));
    EXPECT_EQ(s.table[3], ZN_OBJ_SENTINEL) << "13 follows, so a marker stays";
    EXPECT_EQ(zn_set_remove_first(&s), ZN_OBJ_NEW_SMALL_INT(13));
    EXPECT_EQ(zn_set_remove_first(&s), ZN_OBJ_NULL);
    EXPECT_EQ(s.used, 0u);
    zn_set_clear(&s);
}

} // namespace
