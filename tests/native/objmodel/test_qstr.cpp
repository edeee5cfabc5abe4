// Interned strings: the fixed numbers, the hash, the constant pools, heap pool growth, text
// chunks and the name-length limit.
#include <string>
#include <vector>

#include "objmodel_support.h"

extern const qstr_pool_t zn_qstr_const_pool;

using objmodel::Interp;
using objmodel::raised_by;

namespace {

size_t ref_hash(const std::string &s) {
    uint32_t h = 5381;
    for (unsigned char c : s) {
        h = h * 33u ^ c;
    }
    h &= 0xff;
    return h ? h : 1;
}

class Qstr : public Interp {};

TEST_F(Qstr, NumbersFixedByTheStaticSet) {
    struct {
        const char *text;
        size_t len;
        qstr number;
    } cases[] = {
        {"", 0, 1},          {"__dir__", 7, 2},     {"\n", 1, 3},           {" ", 1, 4},
        {"<module>", 8, 7},  {"zarnic", 6, 115},    {"__add__", 7, 172},    {"utf-8", 5, 161},
        {"__xor__", 7, 216}, {"<setcomp>", 9, 170}, {"NoneType", 8, 46},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qstr_find_strn(c.text, c.len), c.number) << c.text;
        EXPECT_EQ(qstr_from_strn(c.text, c.len), c.number) << c.text;
        EXPECT_EQ(std::string(qstr_str(c.number)), std::string(c.text, c.len));
    }
    EXPECT_EQ(ZN_QSTR___add__, 172u);
    EXPECT_EQ(ZN_QSTR_zarnic, 115u);
    EXPECT_EQ(ZN_QSTR_utf_dash_8, 161u);
    EXPECT_EQ(qstr_len(ZN_QSTR_NULL), 0u);
    EXPECT_EQ(qstr_hash(ZN_QSTR_NULL), 0u);
    EXPECT_EQ(qstr_len(ZN_QSTR_), 0u);
    EXPECT_EQ(qstr_hash(ZN_QSTR_), 5u);
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>(""), 0), 5u);
}

TEST_F(Qstr, EveryConstantEntryIsFoundWithItsHash) {
    std::string prev;
    for (qstr q = 1; q < ZN_QSTR_NUMBER_OF; q++) {
        size_t len;
        const byte *data = qstr_data(q, &len);
        std::string text(reinterpret_cast<const char *>(data), len);
        ASSERT_EQ(qstr_len(q), len);
        ASSERT_EQ(qstr_hash(q), ref_hash(text)) << q;
        ASSERT_EQ(qstr_find_strn(text.data(), len), q) << text;
        ASSERT_EQ(data[len], 0) << "texts are NUL-terminated";
        if (q > ZN_QSTR_STATIC_COUNT) {
            // The main pool is in ascending byte order (binary search relies on it).
            ASSERT_LT(prev, text) << q;
        }
        if (q >= ZN_QSTR_STATIC_COUNT) {
            prev = text;
        }
    }
    // Prefixes and near misses of constant names are not found.
    EXPECT_EQ(qstr_find_strn("__ad", 4), ZN_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn("__add__x", 8), ZN_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn("zzzzzzzzzz", 10), ZN_QSTR_NULL);
}

TEST_F(Qstr, HashIsNeverZero) {
    // Find a text whose raw hash has low byte 0.
    std::string zero;
    for (int a = 1; a < 256 && zero.empty(); a++) {
        for (int b = 1; b < 256; b++) {
            uint32_t h = ((5381u * 33u) ^ unsigned(a)) * 33u ^ unsigned(b);
            if ((h & 0xff) == 0) {
                zero = {char(a), char(b)};
                break;
            }
        }
    }
    ASSERT_FALSE(zero.empty());
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>(zero.data()), 2), 1u);
    qstr q = qstr_from_strn(zero.data(), 2);
    EXPECT_EQ(qstr_hash(q), 1u);
}

TEST_F(Qstr, NewNamesAreInternedOnce) {
    qstr a = qstr_from_str("velvane_fresh_name");
    EXPECT_EQ(a, ZN_QSTR_NUMBER_OF); // first number after the constant pools
    EXPECT_EQ(qstr_from_str("velvane_fresh_name"), a);
    EXPECT_EQ(qstr_find_strn("velvane_fresh_name", 18), a);
    EXPECT_EQ(qstr_find_strn("velvane_fresh_nam", 17), ZN_QSTR_NULL);
    // A text with a NUL byte inside is a name of its own.
    qstr nul = qstr_from_strn("ab\0c", 4);
    EXPECT_EQ(qstr_len(nul), 4u);
    EXPECT_EQ(qstr_from_strn("ab\0c", 4), nul);
    EXPECT_NE(qstr_from_strn("ab", 2), nul);
    // A reset forgets every heap name.
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("velvane_fresh_name", 18), ZN_QSTR_NULL);
    EXPECT_EQ(qstr_from_str("other"), ZN_QSTR_NUMBER_OF);
}

TEST_F(Qstr, FindGivesTheTextHash) {
    // Constant names, a heap name, texts that are not names, and the longest one that could be.
    qstr fresh = qstr_from_str("velvane_hashed_name");
    std::string longest(255, 'q');
    struct {
        std::string text;
        qstr number;
    } cases[] = {
        {"", ZN_QSTR_},        {"__add__", ZN_QSTR___add__}, {"append", ZN_QSTR_append},
        {"velvane_hashed_name", fresh}, {"item17", ZN_QSTR_NULL}, {"__add__ ", ZN_QSTR_NULL},
        {longest, ZN_QSTR_NULL},
    };
    for (auto &c : cases) {
        size_t hash = 7;
        EXPECT_EQ(qstr_find_strn_hash(c.text.data(), c.text.size(), &hash), c.number) << c.text;
        if (c.number != ZN_QSTR_NULL) {
            EXPECT_EQ(hash, ref_hash(c.text)) << c.text; // a name's hash is always computed
        } else {
            EXPECT_TRUE(hash == 0 || hash == ref_hash(c.text)) << c.text; // 0: not computed
        }
    }
    // Many texts that are not names: ruled out by the filters without hashing, nearly all.
    size_t unhashed = 0;
    for (int i = 0; i < 1000; i++) {
        std::string t = "item" + std::to_string(i);
        size_t hash = 7;
        ASSERT_EQ(qstr_find_strn_hash(t.data(), t.size(), &hash), ZN_QSTR_NULL) << t;
        ASSERT_TRUE(hash == 0 || hash == ref_hash(t)) << t;
        unhashed += hash == 0;
    }
    EXPECT_GT(unhashed, 900u);
    // Longer texts are never names and are left unhashed (0) for their heap str to hash later.
    std::string too_long(256, 'q');
    size_t hash = 7;
    EXPECT_EQ(qstr_find_strn_hash(too_long.data(), too_long.size(), &hash), ZN_QSTR_NULL);
    EXPECT_EQ(hash, 0u);
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), ZN_QSTR_NULL);
}

struct name_ctx {
    std::string *text;
    qstr q;
};
void intern(name_ctx *c) { c->q = qstr_from_strn(c->text->data(), c->text->size()); }

TEST_F(Qstr, NameLengthLimit) {
    std::string ok(255, 'x');
    std::string too_long(256, 'y');
    name_ctx c{&ok, 0};
    ASSERT_EQ(raised_by(intern, &c), ZN_OBJ_NULL);
    EXPECT_EQ(qstr_len(c.q), 255u);
    EXPECT_EQ(std::string(qstr_str(c.q)), ok);
    c.text = &too_long;
    size_t pool_len = ZN_STATE_VM(last_pool)->len;
    EXPECT_RAISES(raised_by(intern, &c), &zn_type_RuntimeError, "name too long");
    EXPECT_EQ(ZN_STATE_VM(last_pool)->len, pool_len) << "nothing changed";
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), ZN_QSTR_NULL);
}

TEST_F(Qstr, HeapPoolsDouble) {
    std::vector<qstr> got;
    for (int i = 0; i < 20; i++) {
        got.push_back(qstr_from_str(("pool_name_" + std::to_string(i)).c_str()));
    }
    const qstr_pool_t *first = ZN_STATE_VM(last_pool);
    EXPECT_EQ(first->alloc, 20u);
    EXPECT_EQ(first->len, 20u);
    EXPECT_EQ(first->total_prev_len, size_t(ZN_QSTR_NUMBER_OF));
    EXPECT_FALSE(first->is_sorted);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(got[i], ZN_QSTR_NUMBER_OF + i);
    }
    // Pool block: header, pointers, hashes, lengths.
    EXPECT_GE(gc_nbytes(first), 24u + 6u * 20u);
    EXPECT_EQ(reinterpret_cast<const byte *>(first->hashes), reinterpret_cast<const byte *>(first->qstrs + 20));
    EXPECT_EQ(first->lengths, first->hashes + 20);

    qstr next = qstr_from_str("pool_name_20");
    const qstr_pool_t *second = ZN_STATE_VM(last_pool);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(next, ZN_QSTR_NUMBER_OF + 20);
    EXPECT_EQ(second->total_prev_len, size_t(ZN_QSTR_NUMBER_OF + 20));
    // Old names are still found through the chain, constant ones too.
    EXPECT_EQ(qstr_find_strn("pool_name_3", 11), ZN_QSTR_NUMBER_OF + 3);
    EXPECT_EQ(std::string(qstr_str(ZN_QSTR_NUMBER_OF + 7)), "pool_name_7");
    EXPECT_EQ(qstr_find_strn("__add__", 7), 172u);
    for (int i = 21; i < 61; i++) {
        qstr_from_str(("pool_name_" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(ZN_STATE_VM(last_pool)->alloc, 80u);
    EXPECT_EQ(ZN_STATE_VM(last_pool)->total_prev_len, size_t(ZN_QSTR_NUMBER_OF + 60));
}

// The first new name allocates its chunk and then the first heap pool, which on a fresh heap
// lies right after the chunk, so that chunk can never grow in place.
char *first_chunk_blocked_by_pool(const char *name) {
    qstr_from_str(name);
    char *chunk = ZN_STATE_VM(qstr_last_chunk);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(reinterpret_cast<const char *>(ZN_STATE_VM(last_pool)), chunk + 128) << "pool follows the chunk";
    return chunk;
}

TEST_F(Qstr, BlockedChunkIsReplacedByANewOne) {
    char *chunk = first_chunk_blocked_by_pool("blocked_a");
    qstr b = qstr_from_str("blocked_b");
    EXPECT_EQ(qstr_str(b), chunk + 10) << "small names share the chunk";
    // Exactly fill the chunk: 20 bytes used, 108 left for a 107-byte name.
    std::string fill(107, 'f');
    qstr f = qstr_from_strn(fill.data(), fill.size());
    EXPECT_EQ(ZN_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_used), 128u);
    // No room and no growth possible: a new 128-byte chunk.
    qstr t = qstr_from_str("next_chunk_name");
    char *fresh = ZN_STATE_VM(qstr_last_chunk);
    EXPECT_NE(fresh, chunk);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_used), 16u);
    EXPECT_EQ(qstr_str(t), fresh);
    EXPECT_EQ(gc_nbytes(chunk), 128u);
    EXPECT_EQ(std::string(qstr_str(b)), "blocked_b");
    EXPECT_EQ(std::string(qstr_str(f)), fill);
}

TEST_F(Qstr, PartlyUsedChunkIsShrunkThenAFreeChunkGrowsInPlace) {
    char *chunk = first_chunk_blocked_by_pool("shrink_me"); // 10 of 128 bytes used
    // 200 bytes do not fit the 118 left and the chunk cannot grow: it is shrunk to one block
    // and the long name gets a chunk of its own size.
    std::string big(200, 'L');
    qstr q = qstr_from_strn(big.data(), big.size());
    EXPECT_EQ(gc_nbytes(chunk), 16u);
    char *second = ZN_STATE_VM(qstr_last_chunk);
    EXPECT_NE(second, chunk);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_alloc), 201u);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_used), 201u);
    EXPECT_EQ(std::string(qstr_str(q)), big);
    EXPECT_EQ(std::string(chunk), "shrink_me");

    // The second chunk ends the used heap: a name that does not fit grows it in place by
    // exactly the name's size, and the names after it keep sharing it.
    qstr a = qstr_from_str("grown_a");
    EXPECT_EQ(ZN_STATE_VM(qstr_last_chunk), second);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_alloc), 209u);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_used), 209u);
    EXPECT_EQ(qstr_str(a), second + 201);
    qstr c = qstr_from_str("grown_c");
    EXPECT_EQ(qstr_str(c), second + 209);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_alloc), 217u);
    EXPECT_EQ(std::string(qstr_str(a)), "grown_a");
}

TEST_F(Qstr, NoMemoryForAPoolDropsTheChunk) {
    for (int i = 0; i < 20; i++) {
        qstr_from_str(("full_" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(ZN_STATE_VM(last_pool)->len, 20u);
    ASSERT_LT(ZN_STATE_VM(qstr_last_used) + 8, ZN_STATE_VM(qstr_last_alloc)) << "the text still fits the chunk";
    const qstr_pool_t *pool = ZN_STATE_VM(last_pool);
    std::string name = "no_pool";
    name_ctx c{&name, 0};
    gc_lock();
    zn_obj_t exc = raised_by(intern, &c);
    gc_unlock();
    // With the heap locked the exception itself is the static emergency object: check its type.
    EXPECT_EQ(objmodel::describe(exc).type, &zn_type_MemoryError);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_chunk), nullptr) << "the chunk is dropped";
    EXPECT_EQ(ZN_STATE_VM(last_pool), pool);
    EXPECT_EQ(qstr_find_strn("no_pool", 7), ZN_QSTR_NULL) << "not interned";
    // Later names start a new chunk and pool.
    EXPECT_EQ(qstr_from_str("no_pool"), ZN_QSTR_NUMBER_OF + 20);
    EXPECT_EQ(ZN_STATE_VM(last_pool)->alloc, 40u);
}

TEST_F(Qstr, NoMemoryForTheText) {
    std::string name(200, 'n'); // longer than the room in any chunk
    name_ctx c{&name, 0};
    gc_lock();
    zn_obj_t exc = raised_by(intern, &c);
    gc_unlock();
    EXPECT_EQ(objmodel::describe(exc).type, &zn_type_MemoryError);
    EXPECT_EQ(qstr_find_strn(name.data(), name.size()), ZN_QSTR_NULL);
    EXPECT_EQ(ZN_STATE_VM(last_pool), &zn_qstr_const_pool) << "pools unchanged";
}

TEST_F(Qstr, LongNameGetsAChunkOfItsOwnSize) {
    std::string big(200, 'L');
    qstr q = qstr_from_strn(big.data(), big.size());
    EXPECT_EQ(ZN_STATE_VM(qstr_last_alloc), 201u);
    EXPECT_EQ(ZN_STATE_VM(qstr_last_used), 201u);
    EXPECT_EQ(std::string(qstr_str(q)), big);
}

} // namespace
