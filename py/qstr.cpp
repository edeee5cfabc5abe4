// Interned strings: a chain of pools searched from the newest to the oldest.
//
// Two constant pools are built into the firmware: the static set (numbers 0 to 216, which
// compiled-module files rely on) and the main pool after it, sorted by bytes so that it can be
// searched by bisection. Names created while a program runs go into pools on the collected heap
// (capacity doubling from 20) and their texts into shared unscanned chunks of at least 128 bytes.
// Two filters in front of the search let texts that are not names (most strs a program builds)
// miss without touching a pool or computing their hash.
// The pool data of the generated header is compiled here only (before any include of it).
#define ZN_QSTR_DEFINE_POOL_DATA
#include "py/qstr.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/state.h"
#include <type_traits>

namespace {

// Capacity recorded for the constant pools: smaller than their length, so they always count as
// full and the first heap pool gets twice this many entries.
constexpr size_t CONST_POOL_ALLOC = 10;
// Smallest text chunk: small names share one block instead of each costing a heap block.
constexpr size_t QSTR_CHUNK_MIN = 128;
// Bytes of a heap pool block before its entries.
constexpr size_t POOL_HEADER_BYTES = sizeof(qstr_pool_t);

} // namespace

extern const qstr_pool_t zn_qstr_const_pool_static;
extern const qstr_pool_t zn_qstr_const_pool;

constinit const qstr_pool_t zn_qstr_const_pool_static = {
    nullptr,
    0,
    0, // not sorted
    CONST_POOL_ALLOC,
    ZN_QSTR_STATIC_COUNT,
    const_cast<qstr_hash_t *>(zn_qstr_static_pool_hashes),
    const_cast<qstr_len_t *>(zn_qstr_static_pool_lengths),
    {ZN_QSTR_STATIC_POOL_TEXTS},
};

constinit const qstr_pool_t zn_qstr_const_pool = {
    &zn_qstr_const_pool_static,
    ZN_QSTR_STATIC_COUNT,
    1, // sorted by bytes
    CONST_POOL_ALLOC,
    ZN_QSTR_MAIN_POOL_COUNT,
    const_cast<qstr_hash_t *>(zn_qstr_main_pool_hashes),
    const_cast<qstr_len_t *>(zn_qstr_main_pool_lengths),
    {ZN_QSTR_MAIN_POOL_TEXTS},
};

// Both constant pools' hashes in one table, indexed by the name's number.
static constexpr zn_qstr_const_hashes_t make_const_hashes() {
    zn_qstr_const_hashes_t t{};
    for (size_t i = 0; i < ZN_QSTR_STATIC_COUNT; i++) {
        t.v[i] = zn_qstr_static_pool_hashes[i];
    }
    for (size_t i = 0; i < ZN_QSTR_MAIN_POOL_COUNT; i++) {
        t.v[ZN_QSTR_STATIC_COUNT + i] = zn_qstr_main_pool_hashes[i];
    }
    return t;
}
constinit const zn_qstr_const_hashes_t zn_qstr_const_hashes = make_const_hashes();

// A Bloom filter over the two constant pools, keyed by a quick hash of the text: three bits per
// constant name in 16384 bits (2 KB of flash). Texts that are not names (nearly every str a
// program builds) skip both constant pools after three bit tests; about one in a thousand
// passes by chance and is then searched as usual.
namespace {
constexpr size_t CONST_FILTER_BITS = 16384;
constexpr unsigned CONST_FILTER_SHIFT = 32 - 14; // log2(CONST_FILTER_BITS) bits per probe
constexpr size_t CONST_FILTER_PROBES = 3;
static_assert(CONST_FILTER_BITS == size_t(1) << (32 - CONST_FILTER_SHIFT), "filter size");

struct const_filter_t {
    uint32_t w[CONST_FILTER_BITS / 32];
};

constexpr uint32_t full_hash(const char *s, size_t len) {
    uint32_t h = 5381;
    size_t i = 0;
    // Four bytes a step: the loop's own test and advance are shared.
    for (; i + 4 <= len; i += 4) {
        h = (h * 33u) ^ static_cast<byte>(s[i]);
        h = (h * 33u) ^ static_cast<byte>(s[i + 1]);
        h = (h * 33u) ^ static_cast<byte>(s[i + 2]);
        h = (h * 33u) ^ static_cast<byte>(s[i + 3]);
    }
    for (; i < len; i++) {
        h = (h * 33u) ^ static_cast<byte>(s[i]);
    }
    return h;
}

// Four text bytes as a little-endian word: one load at run time, the same value at build time.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filters are built for little-endian loads");
constexpr uint32_t load_word(const char *s) {
    if (std::is_constant_evaluated()) {
        return uint32_t(byte(s[0])) | uint32_t(byte(s[1])) << 8 | uint32_t(byte(s[2])) << 16 | uint32_t(byte(s[3])) << 24;
    }
    uint32_t w;
    memcpy(&w, s, sizeof(w));
    return w;
}

// The filters' hash: a word of text at a time, mixed so that every bit of the text reaches the
// top bits the filters use. The last partial word is the text's last four bytes shifted down.
constexpr uint32_t quick_hash(const char *s, size_t len) {
    uint32_t h = 0x2545F491u ^ static_cast<uint32_t>(len);
    uint32_t w = 0;
    if (len < 4) {
        for (size_t i = 0; i < len; i++) {
            w |= uint32_t(byte(s[i])) << (8 * i);
        }
    } else {
        size_t i = 0;
        for (; i + 4 <= len; i += 4) {
            h = (h ^ load_word(s + i)) * 0x9E3779B1u;
            h ^= h >> 16;
        }
        if (i < len) {
            w = load_word(s + len - 4) >> (8 * (4 - (len - i)));
        }
    }
    h = (h ^ w) * 0x85EBCA77u;
    return h ^ (h >> 13);
}

constexpr size_t low_hash(uint32_t h) {
    h &= 0xff;
    return h == 0 ? 1 : h;
}

// The 8-bit hash of an interned string (never 0).
constexpr size_t text_hash_of(const char *s, size_t len) { return low_hash(full_hash(s, len)); }

// The probes: each takes the top bits of the quick hash and rotates the next ones into place.
constexpr bool filter_visit(const const_filter_t *f_in, const_filter_t *f_out, uint32_t h) {
    uint32_t m = h;
    for (size_t k = 0; k < CONST_FILTER_PROBES; k++) {
        uint32_t b = m >> CONST_FILTER_SHIFT;
        if (f_out != nullptr) {
            f_out->w[b / 32] |= 1u << (b % 32);
        } else if (((f_in->w[b / 32] >> (b % 32)) & 1) == 0) {
            return false;
        }
        m = (m << (32 - CONST_FILTER_SHIFT)) | (m >> CONST_FILTER_SHIFT);
    }
    return true;
}

constexpr const char *const_static_texts[] = {ZN_QSTR_STATIC_POOL_TEXTS};
constexpr const char *const_main_texts[] = {ZN_QSTR_MAIN_POOL_TEXTS};

constexpr const_filter_t make_const_filter() {
    const_filter_t f{};
    for (size_t i = 1; i < ZN_QSTR_STATIC_COUNT; i++) {
        filter_visit(nullptr, &f, quick_hash(const_static_texts[i], zn_qstr_static_pool_lengths[i]));
    }
    for (size_t i = 0; i < ZN_QSTR_MAIN_POOL_COUNT; i++) {
        filter_visit(nullptr, &f, quick_hash(const_main_texts[i], zn_qstr_main_pool_lengths[i]));
    }
    return f;
}
constinit const const_filter_t const_filter = make_const_filter();

// The generated hash tables agree with the hash computed here.
constexpr bool const_hashes_agree() {
    for (size_t i = 1; i < ZN_QSTR_STATIC_COUNT; i++) {
        if (text_hash_of(const_static_texts[i], zn_qstr_static_pool_lengths[i]) != zn_qstr_static_pool_hashes[i]) {
            return false;
        }
    }
    for (size_t i = 0; i < ZN_QSTR_MAIN_POOL_COUNT; i++) {
        if (text_hash_of(const_main_texts[i], zn_qstr_main_pool_lengths[i]) != zn_qstr_main_pool_hashes[i]) {
            return false;
        }
    }
    return true;
}
static_assert(const_hashes_agree(), "constant pool hashes");

// An index of the two constant pools by the quick hash (open addressing, linear probing, 4 KB
// of flash): a constant name that passes the filter is found in a probe or two instead of by
// bisection of the main pool and a scan of the static one. Entries are names' numbers, 0 empty.
constexpr unsigned CONST_INDEX_BITS = 11;
constexpr size_t CONST_INDEX_SIZE = size_t(1) << CONST_INDEX_BITS;
static_assert(ZN_QSTR_STATIC_COUNT + ZN_QSTR_MAIN_POOL_COUNT < CONST_INDEX_SIZE * 3 / 4, "constant index load");

struct const_index_t {
    uint16_t v[CONST_INDEX_SIZE];
};

constexpr void const_index_put(const_index_t *t, const char *s, size_t len, size_t q) {
    if (len == 0) {
        return; // the empty string is answered before any search
    }
    size_t at = quick_hash(s, len) >> (32 - CONST_INDEX_BITS);
    while (t->v[at] != 0) {
        at = (at + 1) & (CONST_INDEX_SIZE - 1);
    }
    t->v[at] = static_cast<uint16_t>(q);
}

constexpr const_index_t make_const_index() {
    const_index_t t{};
    for (size_t i = 1; i < ZN_QSTR_STATIC_COUNT; i++) {
        const_index_put(&t, const_static_texts[i], zn_qstr_static_pool_lengths[i], i);
    }
    for (size_t i = 0; i < ZN_QSTR_MAIN_POOL_COUNT; i++) {
        const_index_put(&t, const_main_texts[i], zn_qstr_main_pool_lengths[i], ZN_QSTR_STATIC_COUNT + i);
    }
    return t;
}
constinit const const_index_t const_index = make_const_index();

// A one-probe filter over the names in the heap pools (32 bytes of RAM), keyed by the quick hash,
// set as names are made and cleared with the pools: most texts that are not names skip the heap
// pools as well.
uint32_t heap_filter[8];
inline unsigned heap_filter_bit(uint32_t quick) { return (quick >> 4) & 0xff; }
} // namespace

static_assert(ZN_QSTR_STATIC_COUNT == 217, "the static set holds numbers 0 to 216");
static_assert(sizeof(zn_qstr_static_pool_hashes) == ZN_QSTR_STATIC_COUNT &&
                  sizeof(zn_qstr_static_pool_lengths) == ZN_QSTR_STATIC_COUNT,
              "static pool tables");
static_assert(ZN_QSTR_NUMBER_OF == ZN_QSTR_STATIC_COUNT + ZN_QSTR_MAIN_POOL_COUNT, "main pool follows the static set");
static_assert(POOL_HEADER_BYTES == 6 * sizeof(void *), "heap pool header");

void qstr_init(void) {
    memset(heap_filter, 0, sizeof(heap_filter));
    ZN_STATE_VM(last_pool) = &zn_qstr_const_pool;
    ZN_STATE_VM(qstr_last_chunk) = nullptr;
    ZN_STATE_VM(qstr_last_alloc) = 0;
    ZN_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) {
    qstr_init();
}

size_t qstr_compute_hash(const byte *data, size_t len) {
    return text_hash_of(reinterpret_cast<const char *>(data), len);
}

// The pool holding number q and q's index in it, walking from the newest pool. q must have been
// handed out.
static inline const qstr_pool_t *walk_to_pool(qstr q, size_t *index) {
    const qstr_pool_t *pool = ZN_STATE_VM(last_pool);
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *index = q - pool->total_prev_len;
    return pool;
}

// The same; a constant name is one of the two oldest pools, reached without the walk.
static inline const qstr_pool_t *find_pool(qstr q, size_t *index) {
    if (q < ZN_QSTR_NUMBER_OF) {
        const qstr_pool_t *pool = q < ZN_QSTR_STATIC_COUNT ? &zn_qstr_const_pool_static : &zn_qstr_const_pool;
        *index = q - pool->total_prev_len;
        return pool;
    }
    return walk_to_pool(q, index);
}

static qstr search_pools(const char *str, size_t str_len, uint32_t quick, bool maybe_heap, bool maybe_const, size_t *text_hash);

// The constant name with these bytes (quick hash quick), or 0. The index holds few candidates
// per probe run: their lengths tell most apart, so the text hash is not needed.
static qstr find_const(const char *str, size_t str_len, uint32_t quick) {
    size_t at = quick >> (32 - CONST_INDEX_BITS);
    for (;;) {
        qstr q = const_index.v[at];
        if (q == 0) {
            return ZN_QSTR_NULL;
        }
        const qstr_pool_t *pool = q < ZN_QSTR_STATIC_COUNT ? &zn_qstr_const_pool_static : &zn_qstr_const_pool;
        size_t i = q - pool->total_prev_len;
        if (pool->lengths[i] == str_len && zn_bytes_equal(pool->qstrs[i], str, str_len)) {
            return q;
        }
        at = (at + 1) & (CONST_INDEX_SIZE - 1);
    }
}

// The search proper, for 1 to 255 bytes with quick hash quick. *text_hash becomes the text's
// hash, or 0 when both filters rule the text out before it is needed.
static inline qstr find_text(const char *str, size_t str_len, uint32_t quick, size_t *text_hash) {
    bool maybe_const = filter_visit(&const_filter, nullptr, quick);
    unsigned hb = heap_filter_bit(quick);
    bool maybe_heap = (heap_filter[hb / 32] >> (hb % 32)) & 1;
    if (!maybe_heap && !maybe_const) {
        *text_hash = 0;
        return ZN_QSTR_NULL;
    }
    return search_pools(str, str_len, quick, maybe_heap, maybe_const, text_hash);
}

// The pools the filters did not rule out. A text is in one pool at most, so the order of the
// search is free: the constant pools come first (the text hash is not computed: a name found
// there has it in a table), then the heap pools from the newest, whose candidates are found by
// their hash byte.
static qstr search_pools(const char *str, size_t str_len, uint32_t quick, bool maybe_heap, bool maybe_const, size_t *text_hash) {
    if (maybe_const) {
        qstr q = find_const(str, str_len, quick);
        if (q != ZN_QSTR_NULL) {
            *text_hash = zn_qstr_const_hashes.v[q]; // a table read
            return q;
        }
    }
    if (!maybe_heap) {
        *text_hash = 0;
        return ZN_QSTR_NULL;
    }
    size_t hash = text_hash_of(str, str_len);
    *text_hash = hash;
    for (const qstr_pool_t *pool = ZN_STATE_VM(last_pool); pool != &zn_qstr_const_pool; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        // Heap pools are unsorted: candidates are found by their hash byte with memchr, which
        // scans many bytes at a time.
        const qstr_hash_t *hashes = pool->hashes;
        const qstr_hash_t *at = hashes;
        const qstr_hash_t *end = hashes + pool->len;
        while (at < end) {
            at = static_cast<const qstr_hash_t *>(memchr(at, static_cast<int>(hash), static_cast<size_t>(end - at)));
            if (at == nullptr) {
                break;
            }
            size_t i = static_cast<size_t>(at - hashes);
            if (pool->lengths[i] == str_len && zn_bytes_equal(pool->qstrs[i], str, str_len)) {
                return pool->total_prev_len + i;
            }
            at++;
        }
    }
    return ZN_QSTR_NULL;
}

qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash) {
    if (str_len > 255) {
        *hash = 0; // never interned
        return ZN_QSTR_NULL;
    }
    if (str_len == 0) {
        *hash = text_hash_of(str, 0);
        return ZN_QSTR_; // the empty string
    }
    return find_text(str, str_len, quick_hash(str, str_len), hash);
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    size_t hash;
    return qstr_find_strn_hash(str, str_len, &hash);
}

// Room for n text bytes at the end of the current chunk, starting a new chunk when needed.
static char *qstr_text_room(size_t n) {
    char *chunk = ZN_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && ZN_STATE_VM(qstr_last_used) + n <= ZN_STATE_VM(qstr_last_alloc)) {
        return chunk + ZN_STATE_VM(qstr_last_used);
    }
    if (chunk != nullptr) {
        size_t grown;
        if (!__builtin_add_overflow(ZN_STATE_VM(qstr_last_alloc), n, &grown) &&
            m_realloc_maybe(chunk, grown, false) != nullptr) {
            ZN_STATE_VM(qstr_last_alloc) = grown;
            return chunk + ZN_STATE_VM(qstr_last_used);
        }
        // Cannot grow in place: give back the unused tail and start a new chunk.
        if (ZN_STATE_VM(qstr_last_used) > 0) {
            m_realloc_maybe(chunk, ZN_STATE_VM(qstr_last_used), false);
        }
        ZN_STATE_VM(qstr_last_chunk) = nullptr;
    }
    // Texts hold no pointers: the chunk is never scanned (flags 0: unscanned, no raise).
    size_t size = n > QSTR_CHUNK_MIN ? n : QSTR_CHUNK_MIN;
    chunk = static_cast<char *>(m_malloc_helper(size, 0));
    if (chunk == nullptr && size != n) {
        size = n;
        chunk = static_cast<char *>(m_malloc_helper(size, 0));
    }
    if (chunk == nullptr) {
        m_malloc_fail(n);
    }
    ZN_STATE_VM(qstr_last_chunk) = chunk;
    ZN_STATE_VM(qstr_last_alloc) = size;
    ZN_STATE_VM(qstr_last_used) = 0;
    return chunk;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len == 0) {
        return ZN_QSTR_;
    }
    if (len > 255) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("name too long")); // never interned, so never found
    }
    uint32_t quick = quick_hash(str, len);
    size_t text_hash;
    qstr q = find_text(str, len, quick, &text_hash);
    if (q != ZN_QSTR_NULL) {
        return q;
    }
    if (text_hash == 0) {
        text_hash = text_hash_of(str, len); // never 0 once computed
    }
    size_t n = len + 1;
    char *text = qstr_text_room(n);
    memcpy(text, str, len);
    text[len] = '\0';
    ZN_STATE_VM(qstr_last_used) += n;
    qstr_hash_t hash = static_cast<qstr_hash_t>(text_hash);

    const qstr_pool_t *last = ZN_STATE_VM(last_pool);
    qstr_pool_t *pool;
    if (last->len >= last->alloc) {
        // A new pool of twice the newest one's capacity: header, texts, hashes, lengths.
        size_t alloc, entry_bytes, bytes;
        if (__builtin_mul_overflow(last->alloc, size_t(2), &alloc) ||
            __builtin_mul_overflow(alloc, sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t), &entry_bytes) ||
            __builtin_add_overflow(POOL_HEADER_BYTES, entry_bytes, &bytes)) {
            ZN_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(SIZE_MAX);
        }
        pool = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
        if (pool == nullptr) {
            // The text stays in the dropped chunk until the next collection frees it.
            ZN_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        pool->prev = last;
        pool->total_prev_len = last->total_prev_len + last->len;
        pool->is_sorted = 0;
        pool->alloc = alloc;
        pool->len = 0;
        pool->hashes = reinterpret_cast<qstr_hash_t *>(pool->qstrs + alloc);
        pool->lengths = pool->hashes + alloc;
        ZN_STATE_VM(last_pool) = pool;
    } else {
        // Heap pools are the only ones with room; they are written here and nowhere else.
        pool = const_cast<qstr_pool_t *>(last);
    }
    size_t at = pool->len;
    pool->hashes[at] = hash;
    pool->lengths[at] = static_cast<qstr_len_t>(len);
    pool->qstrs[at] = text;
    pool->len = at + 1;
    unsigned hb = heap_filter_bit(quick);
    heap_filter[hb / 32] |= 1u << (hb % 32);
    return pool->total_prev_len + at;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

size_t qstr_hash_dynamic(qstr q) {
    // Constant names never come here (qstr_hash reads their table).
    size_t i;
    const qstr_pool_t *pool = walk_to_pool(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->lengths[i];
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->qstrs[i];
}

const byte *qstr_data(qstr q, size_t *len) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    *len = pool->lengths[i];
    return reinterpret_cast<const byte *>(pool->qstrs[i]);
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    for (const qstr_pool_t *pool = ZN_STATE_VM(last_pool); pool != nullptr && pool != &zn_qstr_const_pool;
         pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1u;
        }
        *n_total_bytes += gc_nbytes(pool);
    }
    *n_total_bytes += *n_str_data_bytes;
}
