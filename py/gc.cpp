// The collected heap: mark-and-sweep over 16-byte blocks in one or more areas.
//
// Each area has an allocation table (2 bits per block: free, head, tail, marked head), a
// finaliser table and a collect table (1 bit per block each) and a pool of blocks. The first area
// is set up by gc_init; further areas are taken from the port heap when an allocation cannot be
// met after a collection, and given back when a collection finds them empty.
#include "py/gc.h"

#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

static_assert(sizeof(zn_state_mem_area_t) == 36, "an added area's record is 36 bytes");

namespace {

constexpr size_t BYTES_PER_BLOCK = GC_BLOCK_SIZE_BYTES;
constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BLOCKS_PER_FTB = 8;

enum : unsigned { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };

using area_t = zn_state_mem_area_t;

inline zn_state_mem_t &mem() { return zn_state_ctx.mem; }
inline uint16_t &lock_depth() { return zn_state_ctx.thread.gc_lock_depth; }

inline unsigned atb_get(const area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block & 3))) & 3;
}
// Free -> head, tail -> mark and so on are single bit operations on the two-bit entries.
inline void atb_free_to_head(area_t *a, size_t b) { a->gc_alloc_table_start[b / 4] |= static_cast<byte>(AT_HEAD << (2 * (b & 3))); }
inline void atb_free_to_tail(area_t *a, size_t b) { a->gc_alloc_table_start[b / 4] |= static_cast<byte>(AT_TAIL << (2 * (b & 3))); }
inline void atb_head_to_mark(area_t *a, size_t b) { a->gc_alloc_table_start[b / 4] |= static_cast<byte>(AT_TAIL << (2 * (b & 3))); }
inline void atb_mark_to_head(area_t *a, size_t b) { a->gc_alloc_table_start[b / 4] &= static_cast<byte>(~(AT_TAIL << (2 * (b & 3)))); }
inline void atb_any_to_free(area_t *a, size_t b) { a->gc_alloc_table_start[b / 4] &= static_cast<byte>(~(AT_MARK << (2 * (b & 3)))); }

inline bool bit_get(const byte *t, size_t b) { return (t[b / BLOCKS_PER_FTB] >> (b & 7)) & 1; }
inline void bit_set(byte *t, size_t b) { t[b / BLOCKS_PER_FTB] |= static_cast<byte>(1u << (b & 7)); }
inline void bit_clear(byte *t, size_t b) { t[b / BLOCKS_PER_FTB] &= static_cast<byte>(~(1u << (b & 7))); }

inline size_t area_blocks(const area_t *a) { return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB; }
inline size_t block_from_ptr(const area_t *a, const void *p) {
    return static_cast<size_t>(static_cast<const byte *>(p) - a->gc_pool_start) / BYTES_PER_BLOCK;
}
inline void *ptr_from_block(const area_t *a, size_t b) { return a->gc_pool_start + b * BYTES_PER_BLOCK; }

// In the AddressSanitizer build free blocks are poisoned, so that a use of an object after the
// collector freed it is reported; elsewhere these are nothing.
#if defined(__SANITIZE_ADDRESS__)
inline void blocks_poison(const area_t *a, size_t b, size_t n) {
    ASAN_POISON_MEMORY_REGION(ptr_from_block(a, b), n * BYTES_PER_BLOCK);
}
inline void blocks_unpoison(const area_t *a, size_t b, size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(ptr_from_block(a, b), n * BYTES_PER_BLOCK);
}
#else
inline void blocks_poison(const area_t *, size_t, size_t) {}
inline void blocks_unpoison(const area_t *, size_t, size_t) {}
#endif

// The area whose pool holds p, or null.
inline area_t *area_of(const void *p) {
    const byte *bp = static_cast<const byte *>(p);
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (bp >= a->gc_pool_start && bp < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

// The area of the last candidate pointer, or null; forgotten whenever the areas change.
area_t *candidate_area;

// Candidate pointer test: one range test first, then 16-alignment and the area walk. Returns the
// area when p names a head block and stores the block number.
inline area_t *candidate_head(const void *p, size_t *block) {
    const byte *bp = static_cast<const byte *>(p);
    if (bp < mem().area_pool_min || bp >= mem().area_pool_max ||
        (reinterpret_cast<uintptr_t>(bp) & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    // Neighbouring objects mostly share an area: the last one found is tried first.
    area_t *a = candidate_area;
    if (a == nullptr || bp < a->gc_pool_start || bp >= a->gc_pool_end) {
        a = area_of(p);
        if (a == nullptr) {
            return nullptr;
        }
        candidate_area = a;
    }
    size_t b = block_from_ptr(a, p);
    if (atb_get(a, b) != AT_HEAD) {
        return nullptr;
    }
    *block = b;
    return a;
}

void update_pool_bounds() {
    candidate_area = nullptr; // the areas changed
    byte *lo = nullptr;
    byte *hi = nullptr;
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        if (lo == nullptr || a->gc_pool_start < lo) {
            lo = a->gc_pool_start;
        }
        if (hi == nullptr || a->gc_pool_end > hi) {
            hi = a->gc_pool_end;
        }
    }
    mem().area_pool_min = lo;
    mem().area_pool_max = hi;
}

// Lays out tables and pool on [start, end): A ATB bytes, a gap byte, then FTB and CTB of
// F = (4A + 7) / 8 bytes each; the pool of 64A bytes ends at end (aligned down to 16).
void setup_area(area_t *a, byte *start, byte *end) {
    byte *pool_end = reinterpret_cast<byte *>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t(BYTES_PER_BLOCK - 1));
    memset(a, 0, sizeof(*a));
    if (pool_end <= start) {
        return;
    }
    size_t len = static_cast<size_t>(pool_end - start);
    size_t atb = static_cast<size_t>((static_cast<uint64_t>(len) - 1) * 8 / 528);
    // With an odd ATB length the two bit tables can reach one byte further than the estimate
    // allows for; shrink until tables and pool do not overlap.
    while (atb > 0 && atb + 1 + 2 * ((4 * atb + 7) / 8) + 64 * atb > len) {
        atb--;
    }
    if (atb == 0) {
        return;
    }
    size_t ftb = (4 * atb + 7) / 8;
    a->gc_alloc_table_start = start;
    a->gc_alloc_table_byte_len = atb;
    a->gc_finaliser_table_start = start + atb + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + ftb;
    a->gc_pool_end = pool_end;
    a->gc_pool_start = pool_end - 64 * atb;
    memset(start, 0, atb + 1 + 2 * ftb);
    blocks_poison(a, 0, area_blocks(a));
}

// ---- Marking ----

// The four ATB bytes from block b's (b a multiple of 16) as one word.
inline uint32_t atb_word(const byte *atb, size_t b) {
    uint32_t w;
    memcpy(&w, atb + b / BLOCKS_PER_ATB, sizeof(w));
    return w;
}

// The first block from b on that is not a tail (or the area's end): single entries up to a
// table byte, then whole bytes of four tails.
inline size_t tails_end(const area_t *a, size_t b) {
    size_t nblocks = area_blocks(a);
    const byte *atb = a->gc_alloc_table_start;
    for (; (b & 3) != 0; b++) {
        if (b >= nblocks || atb_get(a, b) != AT_TAIL) {
            return b;
        }
    }
    while (b + 4 <= nblocks && atb[b / BLOCKS_PER_ATB] == 0xaa) {
        b += 4;
        // Sixteen tails at once through a large object.
        while ((b & 15) == 0 && b + 16 <= nblocks && atb_word(atb, b) == 0xaaaaaaaau) {
            b += 16;
        }
    }
    while (b < nblocks && atb_get(a, b) == AT_TAIL) {
        b++;
    }
    return b;
}

// The blocks from b (a head or one of its tails) to the end of its object: b and the tails after it.
inline size_t object_blocks(const area_t *a, size_t b) {
    return tails_end(a, b + 1) - b;
}

// The end of the object holding block b: after its last tail.
inline void **object_end(const area_t *a, size_t b) {
    return static_cast<void **>(ptr_from_block(a, tails_end(a, b + 1)));
}

// Marks and traces everything reachable from the (already marked) object at block b, depth
// first: a scanned child is traced at once and the marking stack keeps where its parent goes
// on (the word's number in its area's pool, with the area; the parent's end is kept beside it
// on the machine stack). So the stack grows with the nesting of objects, not with their width:
// a list of a thousand strs needs one entry, not a thousand. When the stack is full the child
// is left marked but untraced and gc_stack_overflow makes the collection trace again.
void trace_from(area_t *a, size_t b) {
    if (!bit_get(a->gc_collect_table_start, b)) {
        return; // unscanned: its words are never read
    }
    zn_state_mem_t &m = mem();
    void **ends[ZN_GC_STACK_SIZE];
    size_t sp = 0;
    void **w = static_cast<void **>(ptr_from_block(a, b));
    void **wend = object_end(a, b);
    for (;;) {
        while (w < wend) {
            size_t cb;
            area_t *ca = candidate_head(*w, &cb);
            w++;
            if (ca == nullptr) {
                continue;
            }
            atb_head_to_mark(ca, cb);
            if (!bit_get(ca->gc_collect_table_start, cb)) {
                continue; // unscanned (text, digits): marking is all it needs
            }
            if (w < wend) {
                if (sp == ZN_GC_STACK_SIZE) {
                    m.gc_stack_overflow = 1;
                    continue;
                }
                m.gc_block_stack[sp] = static_cast<size_t>(w - reinterpret_cast<void **>(a->gc_pool_start));
                m.gc_area_stack[sp] = a;
                ends[sp] = wend;
                sp++;
            }
            a = ca;
            w = static_cast<void **>(ptr_from_block(ca, cb));
            wend = object_end(ca, cb);
        }
        if (sp == 0) {
            break;
        }
        sp--;
        a = m.gc_area_stack[sp];
        w = reinterpret_cast<void **>(a->gc_pool_start) + m.gc_block_stack[sp];
        wend = ends[sp];
    }
}

inline void mark_candidate(void *p) {
    size_t b;
    area_t *a = candidate_head(p, &b);
    if (a != nullptr) {
        atb_head_to_mark(a, b);
        trace_from(a, b);
    }
}

void collect_start_common() {
    lock_depth() |= 1;
    mem().gc_stack_overflow = 0;
}

// What searches for several blocks learnt, for each area and each block count n from 2 to 16:
// no run of n free blocks lies wholly before ATB byte before[n - 2]. A run of more blocks holds
// one of n, so the byte for 16 also holds for every larger count; the last search for more than
// 16 blocks adds the same for its own count and every larger one. Allocating keeps them true, a
// free lowers them to the freed block's byte and a collection forgets them. A search for n
// blocks whose start lies before its byte resumes there, with the free blocks just before as
// its running count: it finds exactly the block a scan from the start finds, without rescanning
// the fragmented part (objects of a few sizes made again and again, such as generator frames
// and big-int digits).
constexpr size_t HINT_MAX_BLOCKS = 16;
struct run_hints_t {
    // ATB bytes: an area of the port heap has far fewer than 2^16.
    uint16_t before[HINT_MAX_BLOCKS - 1];
    uint16_t long_before;  // for long_n blocks or more
    uint16_t long_n;
    uint16_t top;  // no byte but the one for 2 blocks is higher: frees beyond it change no other
};
// Record k is the k-th area's in list order; eight are more than a full heap of the board has
// areas, and one beyond them searches from its own start as it always may. Areas are only
// appended, and only released by a collection, which forgets every record: so a record never
// outlives its area's place in the list.
constexpr size_t HINT_AREAS = 8;
run_hints_t run_hints[HINT_AREAS];

inline run_hints_t *hints_at(size_t k) {
    return k < HINT_AREAS ? &run_hints[k] : nullptr;
}

// The place of area a (one of the list) in the list.
inline size_t area_index(const area_t *a) {
    size_t k = 0;
    for (const area_t *x = &mem().area; x != a; x = x->next) {
        k++;
    }
    return k;
}

// The area last looked up and its place (forgotten when an area is released).
const area_t *index_cached_area;
size_t index_cached;

inline run_hints_t *hints_of(const area_t *a) {
    if (a == &mem().area) {
        return &run_hints[0];
    }
    if (a != index_cached_area) {
        index_cached = area_index(a);
        index_cached_area = a;
    }
    return hints_at(index_cached);
}

inline void hints_clear(run_hints_t *h) {
    memset(h->before, 0, sizeof(h->before));
    h->long_before = 0;
    h->top = 0;
}

inline void hints_forget() {
    for (run_hints_t &h : run_hints) {
        hints_clear(&h);
    }
}

// A new area starts with nothing learnt.
void hints_attach(const area_t *a) {
    run_hints_t *h = hints_of(a);
    if (h != nullptr) {
        hints_clear(h);
    }
}

// Block b of a was freed: no run holding it lies before its byte.
inline void hints_note_free(const area_t *a, size_t b) {
    run_hints_t *h = hints_of(a);
    if (h == nullptr) {
        return;
    }
    uint16_t i = static_cast<uint16_t>(b / BLOCKS_PER_ATB);
    // The record for two blocks is learnt by every allocation of two blocks: kept apart from
    // the others, so that most frees lower it alone.
    h->before[0] = h->before[0] < i ? h->before[0] : i;
    if (i >= h->top) {
        return;
    }
    h->top = i;
    h->long_before = h->long_before < i ? h->long_before : i;
    for (size_t k = 1; k < HINT_MAX_BLOCKS - 1; k++) {
        h->before[k] = h->before[k] < i ? h->before[k] : i;
    }
}

// No run of n free blocks lies wholly before ATB byte i.
inline void hints_learn(run_hints_t *h, size_t n, size_t i) {
    if (h == nullptr) {
        return;
    }
    uint16_t v = static_cast<uint16_t>(i < 0xffff ? i : 0xffff);
    if (n > HINT_MAX_BLOCKS) {
        if (n > 0xffff) {
            return;
        }
        if (n != h->long_n || v > h->long_before) {
            h->long_n = static_cast<uint16_t>(n);
            h->long_before = v;
        }
    } else if (h->before[n - 2] < v) {
        h->before[n - 2] = v;
    }
    if (n > 2 && h->top < v) {
        h->top = v;
    }
}

// The byte before which no run of n free blocks lies (0 when nothing is known).
inline size_t hints_resume(const run_hints_t *h, size_t n) {
    if (h == nullptr) {
        return 0;
    }
    if (n <= HINT_MAX_BLOCKS) {
        return h->before[n - 2];
    }
    size_t r = h->before[HINT_MAX_BLOCKS - 2];
    return n >= h->long_n && h->long_before > r ? h->long_before : r;
}

// ---- Finalisers and sweep ----

// Runs the finaliser of every unmarked object that has one (and that match accepts, when given).
void run_finalisers_if(bool (*match)(const zn_obj_base_t *obj, void *arg), void *arg) {
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (a->gc_finaliser_table_start == nullptr) {
            continue;
        }
        size_t last = a->gc_last_used_block;
        size_t nbytes = last / BLOCKS_PER_FTB + 1;
        for (size_t i = 0; i < nbytes; i++) {
            if ((i & 3) == 0 && i + 4 <= nbytes) {
                // Few objects have finalisers: 32 blocks without one are passed at once.
                uint32_t w;
                memcpy(&w, a->gc_finaliser_table_start + i, sizeof(w));
                if (w == 0) {
                    i += 3;
                    continue;
                }
            }
            byte bits = a->gc_finaliser_table_start[i];
            while (bits != 0) {
                unsigned k = static_cast<unsigned>(__builtin_ctz(bits));
                bits = static_cast<byte>(bits & (bits - 1));
                size_t b = i * BLOCKS_PER_FTB + k;
                if (b > last) {
                    break;
                }
                if (atb_get(a, b) != AT_HEAD) {
                    continue; // marked (alive) or no longer an object
                }
                zn_obj_base_t *obj = static_cast<zn_obj_base_t *>(ptr_from_block(a, b));
                if (match != nullptr && (obj->type == nullptr || !match(obj, arg))) {
                    continue;
                }
                // Cleared first, so a finaliser never runs twice for one object.
                bit_clear(a->gc_finaliser_table_start, b);
                if (obj->type != nullptr) {
                    zn_obj_t dest[2];
                    zn_load_method_maybe(static_cast<zn_obj_t>(obj), ZN_QSTR___del__, dest);
                    if (dest[0] != ZN_OBJ_NULL) {
                        zn_call_function_1_protected(dest[0], static_cast<zn_obj_t>(obj));
                    }
                }
            }
        }
    }
}

void run_finalisers() { run_finalisers_if(nullptr, nullptr); }

// The sweep of one ATB byte (four blocks), as a table indexed by the byte and whether a freed
// object's tail may continue into it: an unmarked head and the tails after it become free, a
// marked head becomes a plain head. Entry: bits 0-7 the new byte, bit 8 the freeing state after
// it, bits 9-12 the freed heads (their finaliser bits are cleared), bits 13-15 one more than the
// last block still in use (0: none).
constexpr uint16_t sweep_byte_of(unsigned x, bool freeing) {
    unsigned y = x;
    unsigned freed_heads = 0;
    unsigned last_used = 0;
    for (unsigned k = 0; k < 4; k++) {
        unsigned e = (x >> (2 * k)) & 3;
        if (e == AT_HEAD) {
            y &= ~(3u << (2 * k));
            freed_heads |= 1u << k;
            freeing = true;
        } else if (e == AT_MARK) {
            y &= ~(AT_TAIL << (2 * k));
            freeing = false;
            last_used = k + 1;
        } else if (e == AT_TAIL) {
            if (freeing) {
                y &= ~(3u << (2 * k));
            } else {
                last_used = k + 1;
            }
        } else {
            freeing = false;
        }
    }
    return static_cast<uint16_t>(y | (freeing ? 0x100u : 0u) | (freed_heads << 9) | (last_used << 13));
}
struct sweep_table_t {
    uint16_t v[512];
    constexpr sweep_table_t() : v() {
        for (unsigned x = 0; x < 256; x++) {
            v[x] = sweep_byte_of(x, false);
            v[256 + x] = sweep_byte_of(x, true);
        }
    }
};
constexpr sweep_table_t sweep_table;

void sweep() {
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        size_t last = a->gc_last_used_block;
        size_t nblocks = area_blocks(a);
        if (last >= nblocks) {
            last = nblocks - 1;
        }
        size_t new_last = 0;
        bool freeing = false;
        byte *atb = a->gc_alloc_table_start;
        byte *ftb = a->gc_finaliser_table_start;
        // Whole bytes by the table, then the blocks of a last partial byte one by one.
        size_t full = (last + 1) / BLOCKS_PER_ATB;
        auto sweep_byte = [&](size_t i) {
            unsigned x = atb[i];
            if (x == 0) {
                freeing = false; // four free blocks
                return;
            }
            unsigned t = sweep_table.v[(freeing ? 256u : 0u) + x];
            atb[i] = static_cast<byte>(t);
            freeing = (t & 0x100) != 0;
            unsigned freed_heads = (t >> 9) & 15;
            if (freed_heads != 0) {
                ftb[i / 2] &= static_cast<byte>(~(freed_heads << (4 * (i & 1))));
            }
            if ((t >> 13) != 0) {
                new_last = i * BLOCKS_PER_ATB + (t >> 13) - 1;
            }
        };
        size_t i = 0;
        for (; i + 4 <= full; i += 4) {
            // Sixteen free blocks, or sixteen tails (of a large object) at once.
            uint32_t w;
            memcpy(&w, atb + i, sizeof(w));
            if (w == 0) {
                freeing = false;
            } else if (w == 0xaaaaaaaau) {
                if (freeing) {
                    memset(atb + i, 0, sizeof(w));
                } else {
                    new_last = i * BLOCKS_PER_ATB + 15;
                }
            } else {
                sweep_byte(i);
                sweep_byte(i + 1);
                sweep_byte(i + 2);
                sweep_byte(i + 3);
            }
        }
        for (; i < full; i++) {
            sweep_byte(i);
        }
        for (size_t b = full * BLOCKS_PER_ATB; b <= last; b++) {
            switch (atb_get(a, b)) {
                case AT_HEAD:
                    atb_any_to_free(a, b);
                    bit_clear(ftb, b);
                    freeing = true;
                    break;
                case AT_MARK:
                    atb_mark_to_head(a, b);
                    freeing = false;
                    new_last = b;
                    break;
                case AT_TAIL:
                    if (freeing) {
                        atb_any_to_free(a, b);
                    } else {
                        new_last = b;
                    }
                    break;
                default:
                    freeing = false;
                    break;
            }
        }
        a->gc_last_used_block = new_last;
    }
}

// True when no block of the area is in use, right after a sweep (which leaves the highest block
// in use as gc_last_used_block).
bool area_is_empty(const area_t *a) {
    return a->gc_last_used_block == 0 && atb_get(a, 0) == AT_FREE;
}

void release_empty_areas() {
    area_t *prev = &mem().area;
    area_t *a = prev->next;
    bool changed = false;
    while (a != nullptr) {
        area_t *next = a->next;
        if (area_is_empty(a)) {
            prev->next = next;
            blocks_unpoison(a, 0, area_blocks(a));
            port_free(a);
            changed = true;
        } else {
            prev = a;
        }
        a = next;
    }
    if (changed) {
        index_cached_area = nullptr;
        update_pool_bounds();
    }
}

void collect_end_common() {
    zn_state_mem_t &m = mem();
    while (m.gc_stack_overflow) {
        m.gc_stack_overflow = 0;
        for (area_t *a = &m.area; a != nullptr; a = a->next) {
            size_t n = a->gc_pool_start ? a->gc_last_used_block + 1 : 0;
            if (n > area_blocks(a)) {
                n = area_blocks(a);
            }
            for (size_t b = 0; b < n; b++) {
                if (atb_get(a, b) == AT_MARK) {
                    trace_from(a, b);
                }
            }
        }
    }
    run_finalisers();
    sweep();
#if defined(__SANITIZE_ADDRESS__)
    for (area_t *a = &m.area; a != nullptr; a = a->next) {
        for (size_t b = 0; b < area_blocks(a); b++) {
            if (atb_get(a, b) == AT_FREE) {
                blocks_poison(a, b, 1);
            }
        }
    }
#endif
    hints_forget();
    release_empty_areas();
    for (area_t *a = &m.area; a != nullptr; a = a->next) {
        a->gc_last_free_atb_index = 0;
    }
    m.gc_last_free_area = m.area.gc_pool_start != nullptr ? &m.area : m.gc_last_free_area;
    lock_depth() &= static_cast<uint16_t>(~1u);
}

// For each ATB byte that is not all free: bits 0-1 the number of free entries at its low end
// (block order), bit 2 set when only entries 1 and 2 are free, bits 4-5 the number of free
// entries at its high end.
constexpr uint8_t atb_free_ends_of(unsigned x) {
    unsigned low = 0;
    while (low < 4 && ((x >> (2 * low)) & 3) == 0) {
        low++;
    }
    unsigned high = 0;
    while (high < 4 && ((x >> (2 * (3 - high))) & 3) == 0) {
        high++;
    }
    bool middle = (x & 3) != 0 && ((x >> 2) & 15) == 0 && ((x >> 6) & 3) != 0;
    return static_cast<uint8_t>((low & 3) | (middle ? 4 : 0) | ((high & 3) << 4));
}
struct atb_free_ends_table {
    uint8_t v[256];
    constexpr atb_free_ends_table() : v() {
        for (unsigned x = 0; x < 256; x++) {
            v[x] = atb_free_ends_of(x);
        }
    }
    constexpr uint8_t operator[](unsigned x) const { return v[x]; }
};
constexpr atb_free_ends_table atb_free_ends;

// Sets the entries of blocks first to end - 1 (at least one) to those of pattern (0x00 free,
// 0xaa tails): masks for the partial bytes at either end, whole bytes between.
inline void atb_fill(area_t *a, size_t first, size_t end, byte pattern) {
    byte *atb = a->gc_alloc_table_start;
    size_t i = first / BLOCKS_PER_ATB;
    size_t last = (end - 1) / BLOCKS_PER_ATB;
    unsigned lo_mask = (0xffu << (2 * (first & 3))) & 0xffu;
    unsigned hi_mask = 0xffu >> (2 * (3 - ((end - 1) & 3)));
    if (i == last) {
        lo_mask &= hi_mask;
    }
    atb[i] = static_cast<byte>((atb[i] & ~lo_mask) | (pattern & lo_mask));
    if (i == last) {
        return;
    }
    for (size_t k = i + 1; k < last; k++) {
        atb[k] = pattern;
    }
    atb[last] = static_cast<byte>((atb[last] & ~hi_mask) | (pattern & hi_mask));
}

// Marks blocks first..last (all free) as tails.
inline void mark_tails(area_t *a, size_t first, size_t last) {
    atb_fill(a, first, last + 1, 0xaa);
}

// Requests of at least this many blocks are searched by whole free groups: any run of 31 or
// more free blocks holds an aligned group of 16 (four ATB bytes of zero).
constexpr size_t LONG_RUN_BLOCKS = 31;

// The end of the free run from block b on, looking no further than block limit: single blocks
// up to a table byte, then whole free bytes, and groups of four free bytes where aligned.
inline size_t free_run_end(const area_t *a, size_t b, size_t limit) {
    const byte *atb = a->gc_alloc_table_start;
    while (b < limit) {
        if ((b & 15) == 0 && b + 16 <= limit && atb_word(atb, b) == 0) {
            b += 16;
            continue;
        }
        if ((b & 3) == 0 && b + 4 <= limit && atb[b / BLOCKS_PER_ATB] == 0) {
            b += 4;
        } else if (atb_get(a, b) == AT_FREE) {
            b++;
        } else {
            break;
        }
    }
    return b;
}

// The start of the free run that ends just before block b, looking no further back than lo.
inline size_t free_run_start(const area_t *a, size_t b, size_t lo) {
    const byte *atb = a->gc_alloc_table_start;
    while (b > lo) {
        if ((b & 3) == 0 && b - 4 >= lo && atb[b / BLOCKS_PER_ATB - 1] == 0) {
            b -= 4;
        } else if (atb_get(a, b - 1) == AT_FREE) {
            b--;
        } else {
            break;
        }
    }
    return b;
}

// The first run of n (at least LONG_RUN_BLOCKS) free blocks of area a from ATB byte i on, where
// `before` free blocks end just before byte i: a run through byte i's first block is measured
// directly; any later run contains an all-free group, so only those groups are looked at and the
// run around each is measured. Stores the run's first block.
bool find_long_run(const area_t *a, size_t i, size_t before, size_t n, size_t *found) {
    const byte *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t nblocks = len * BLOCKS_PER_ATB;
    size_t lo = i * BLOCKS_PER_ATB; // no run of interest starts before it, but the one through it
    size_t limit = lo - before + n < nblocks ? lo - before + n : nblocks;
    if (free_run_end(a, lo, limit) - lo + before >= n) {
        *found = lo - before;
        return true;
    }
    for (size_t g = i & ~size_t(3); g + 4 <= len; g += 4) {
        uint32_t w;
        memcpy(&w, atb + g, sizeof(w));
        if (w != 0) {
            continue;
        }
        size_t start = free_run_start(a, g * BLOCKS_PER_ATB, lo);
        size_t end = free_run_end(a, g * BLOCKS_PER_ATB + 16, start + n < nblocks ? start + n : nblocks);
        if (end - start >= n) {
            *found = start;
            return true;
        }
        // Too short: the next candidate group lies past this run's end.
        g = (end / BLOCKS_PER_ATB) & ~size_t(3);
    }
    return false;
}

// The first run of n (2 to LONG_RUN_BLOCKS - 1) free blocks of area a from ATB byte i on, where
// `run` free blocks end just before byte i. A byte that is not all free ends the run after its
// low free entries and starts a new one with its high free entries; a run strictly inside a byte
// can only be entries 1 and 2. Stores the run's first block.
bool find_short_run(const area_t *a, size_t i, size_t run, size_t n, size_t *found) {
    const byte *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    for (; i < len; i++) {
        if (i + 4 <= len) {
            // Four ATB bytes at once: skip words with no free entry at all.
            uint32_t w;
            memcpy(&w, atb + i, sizeof(w));
            if ((~(w | (w >> 1)) & 0x55555555u) == 0) {
                run = 0;
                i += 3;
                continue;
            }
            if (w == 0) {
                // Sixteen free blocks: the run grows; its start is where it began.
                run += 16;
                if (run >= n) {
                    *found = i * 4 + 16 - run;
                    return true;
                }
                i += 3;
                continue;
            }
        }
        unsigned x = atb[i];
        if (x == 0) {
            run += 4;
            if (run >= n) {
                *found = i * 4 + 4 - run;
                return true;
            }
            continue;
        }
        unsigned ends = atb_free_ends[x];
        if (run + (ends & 3) >= n) {
            *found = i * 4 - run;
            return true;
        }
        if (n == 2 && (ends & 4) != 0) {
            *found = i * 4 + 1;
            return true;
        }
        run = ends >> 4;
        if (run >= n) {
            *found = i * 4 + 4 - run;
            return true;
        }
    }
    return false;
}

// First-fit search for n free blocks, from the search area and its hint onwards (out of line,
// so that the short paths of gc_alloc stay small). Returns the area and stores the first block,
// or null.
ZN_NOINLINE area_t *find_free(size_t n, size_t *found) {
    zn_state_mem_t &m = mem();
    size_t k = area_index(m.gc_last_free_area);
    for (area_t *a = m.gc_last_free_area; a != nullptr; a = a->next, k++) {
        byte *atb = a->gc_alloc_table_start;
        size_t len = a->gc_alloc_table_byte_len;
        size_t i = a->gc_last_free_atb_index;
        if (n == 1) {
            // Any two-bit entry that is 00 is a free block.
            for (; i < len; i++) {
                unsigned x = atb[i];
                unsigned freebits = ~(x | (x >> 1)) & 0x55u;
                if (freebits != 0) {
                    size_t b = i * 4 + static_cast<size_t>(__builtin_ctz(freebits)) / 2;
                    m.gc_last_free_area = a;
                    a->gc_last_free_atb_index = (b + 1) / 4;
                    *found = b;
                    return a;
                }
            }
            // Nothing free: the area is full until something in it is freed.
            a->gc_last_free_atb_index = len;
            continue;
        }
        // No free block lies before byte i, and no run of n before the hint's byte: resume there,
        // counting the free blocks just before it (from byte i on) as the start of a run.
        run_hints_t *h = hints_at(k);
        size_t run = 0;
        size_t resume = hints_resume(h, n);
        if (resume >= len) {
            continue; // no run of n in this area
        }
        if (resume > i) {
            unsigned x = atb[resume - 1];
            run = x != 0 ? atb_free_ends[x] >> 4
                         : resume * BLOCKS_PER_ATB - free_run_start(a, resume * BLOCKS_PER_ATB, i * BLOCKS_PER_ATB);
            i = resume;
        }
        size_t b;
        if (n >= LONG_RUN_BLOCKS ? find_long_run(a, i, run, n, &b) : find_short_run(a, i, run, n, &b)) {
            // No run of n starts before b, and b's run is about to be taken.
            hints_learn(h, n, (b + n) / BLOCKS_PER_ATB);
            *found = b;
            return a;
        }
        hints_learn(h, n, len);
    }
    return nullptr;
}

size_t total_blocks() {
    size_t n = 0;
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        n += area_blocks(a);
    }
    return n;
}

// Adds an area for at least n blocks from the port heap; false when none can be had. Kept out of
// line: the allocation fast path must not pay for its arithmetic.
ZN_NOINLINE bool grow(size_t n) {
    size_t need = gc_compute_heap_size(n);
    size_t avail = gc_get_max_new_split();
    if (need > avail) {
        return false;
    }
    size_t size = gc_compute_heap_size(total_blocks());
    if (size < need) {
        size = need;
    }
    if (size > avail) {
        size = avail;
    }
    // The port heap may be too fragmented for the doubled size: halve it down to what is needed.
    byte *p = static_cast<byte *>(port_malloc(size, false));
    while (p == nullptr && size > need) {
        size = size / 2 > need ? (size / 2) & ~size_t(15) : need;
        p = static_cast<byte *>(port_malloc(size, false));
    }
    if (p == nullptr) {
        return false;
    }
    if (!gc_add(p, p + size)) {
        port_free(p);
        return false;
    }
    return true;
}

} // namespace

size_t gc_compute_heap_size(size_t n) {
    uint64_t q = (static_cast<uint64_t>(n) + 3) / 4;
    uint64_t r4 = (static_cast<uint64_t>(n) + 3) & ~uint64_t(3);
    uint64_t total = q * 65 + 2 * ((r4 + 7) / 8) + 68;
    total &= ~uint64_t(15);
    return total > SIZE_MAX ? (SIZE_MAX & ~size_t(15)) : static_cast<size_t>(total);
}

void gc_init(void *start, void *end) {
    zn_state_mem_t &m = mem();
    setup_area(&m.area, static_cast<byte *>(start), static_cast<byte *>(end));
    m.gc_stack_overflow = 0;
    m.gc_auto_collect_enabled = 1;
    m.gc_last_free_area = &m.area;
    lock_depth() = 0;
    memset(run_hints, 0, sizeof(run_hints));
    index_cached_area = nullptr;
    update_pool_bounds();
}

bool gc_add(void *start, void *end) {
    byte *s = static_cast<byte *>(start);
    byte *e = static_cast<byte *>(end);
    if (e <= s || static_cast<size_t>(e - s) <= sizeof(area_t)) {
        return false;
    }
    area_t *a = static_cast<area_t *>(start);
    setup_area(a, s + sizeof(area_t), e);
    if (a->gc_pool_start == nullptr) {
        return false;
    }
    area_t *tail = &mem().area;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->next = a;
    hints_attach(a);
    update_pool_bounds();
    return true;
}

void gc_deinit(void) {
    zn_state_mem_t &m = mem();
    if (m.area.gc_pool_start == nullptr) {
        return;
    }
    gc_sweep_all();
    // Every added area is empty now and went back with the sweep.
    blocks_unpoison(&m.area, 0, area_blocks(&m.area));
    memset(&m.area, 0, sizeof(m.area));
    memset(run_hints, 0, sizeof(run_hints));
    index_cached_area = nullptr;
    m.gc_last_free_area = nullptr;
    update_pool_bounds();
}

bool gc_alloc_possible(void) {
    return mem().area.gc_pool_start != nullptr;
}

void gc_lock(void) {
    lock_depth() = static_cast<uint16_t>(lock_depth() + 2);
}

void gc_unlock(void) {
    lock_depth() = static_cast<uint16_t>(lock_depth() - 2);
}

bool gc_is_locked(void) {
    return lock_depth() != 0;
}

// Marks the found object of n blocks at block b: tables, zeroed pool, the highest used block.
// The short paths pass a constant n, so their copies keep only what one or two blocks need.
static inline void *claim_blocks(area_t *a, size_t b, size_t n, unsigned int alloc_flags) {
    atb_free_to_head(a, b);
    if (n == 2) {
        atb_free_to_tail(a, b + 1);
    } else if (n > 2) {
        mark_tails(a, b + 1, b + n - 1);
    }
    size_t last = b + n - 1;
    if (last > a->gc_last_used_block) {
        a->gc_last_used_block = last;
    }
    uint32_t *p = reinterpret_cast<uint32_t *>(a->gc_pool_start + b * BYTES_PER_BLOCK);
    blocks_unpoison(a, b, n);
    if (n <= 4) {
        // Small objects are zeroed inline: a call costs more than the stores.
        for (size_t k = 0; k < n * (BYTES_PER_BLOCK / 4); k++) {
            p[k] = 0;
        }
    } else {
        memset(p, 0, n * BYTES_PER_BLOCK);
    }
    byte bit = static_cast<byte>(1u << (b & 7));
    if (ZN_UNLIKELY(alloc_flags != 0)) {
        if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
            a->gc_finaliser_table_start[b / BLOCKS_PER_FTB] |= bit;
        }
        if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_SCAN) {
            a->gc_collect_table_start[b / BLOCKS_PER_FTB] &= static_cast<byte>(~bit);
            return p;
        }
    }
    a->gc_collect_table_start[b / BLOCKS_PER_FTB] |= bit;
    return p;
}

// A one-block object in the search area, found from its hint, with no collection or growth; null
// when the search area has no free block (the slow path then goes on to the later areas). Most
// objects are one block, so this is the allocation fast path.
static inline void *alloc_one_block(zn_state_mem_t &m, unsigned int alloc_flags) {
    area_t *a = m.gc_last_free_area;
    byte *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t i = a->gc_last_free_atb_index;
    unsigned x;
    unsigned freebits;
    // Sixteen blocks at a time over the full part, then byte by byte.
    for (;; i += 4) {
        if (i + 4 > len) {
            for (;; i++) {
                if (i >= len) {
                    a->gc_last_free_atb_index = len; // full until something in it is freed
                    return nullptr;
                }
                x = atb[i];
                freebits = ~(x | (x >> 1)) & 0x55u;
                if (freebits != 0) {
                    goto found;
                }
            }
        }
        uint32_t w;
        memcpy(&w, atb + i, sizeof(w));
        uint32_t wfree = ~(w | (w >> 1)) & 0x55555555u;
        if (wfree != 0) {
            i += static_cast<size_t>(__builtin_ctz(wfree)) / 8;
            x = atb[i];
            freebits = ~(x | (x >> 1)) & 0x55u;
            goto found;
        }
    }
found:
    unsigned k = static_cast<unsigned>(__builtin_ctz(freebits)); // 0, 2, 4 or 6
    a->gc_last_free_atb_index = k == 6 ? i + 1 : i;
    return claim_blocks(a, i * BLOCKS_PER_ATB + k / 2, 1, alloc_flags);
}

// A two-block object (the next most common size: small big ints, short strs) in the search
// area, first fit from the hint, resuming past the part where earlier searches found no free
// pair. Null when the quick window scan reaches the area's last bytes: the general search then
// finishes the job.
static inline void *alloc_two_blocks(zn_state_mem_t &m, unsigned int alloc_flags) {
    area_t *a = m.gc_last_free_area;
    byte *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t i = a->gc_last_free_atb_index;
    run_hints_t *h = hints_of(a);
    size_t resume = hints_resume(h, 2);
    if (resume > i) {
        i = resume;
        // A pair across the resume point: the last entry before it and the first at it.
        if (i < len && (atb[i - 1] >> 6) == AT_FREE && (atb[i] & 3) == AT_FREE) {
            hints_learn(h, 2, i);
            return claim_blocks(a, i * BLOCKS_PER_ATB - 1, 2, alloc_flags);
        }
    }
    // Three bytes at a time through a four-byte window (its last byte only as the partner of
    // entry 11), so the first pair in block order is found.
    for (; i + 4 <= len; i += 3) {
        uint32_t w;
        memcpy(&w, atb + i, sizeof(w));
        uint32_t f = ~(w | (w >> 1)) & 0x55555555u;
        uint32_t pairs = f & (f >> 2) & 0x00555555u;
        if (pairs != 0) {
            size_t b = i * BLOCKS_PER_ATB + static_cast<size_t>(__builtin_ctz(pairs)) / 2;
            hints_learn(h, 2, (b + 2) / BLOCKS_PER_ATB);
            return claim_blocks(a, b, 2, alloc_flags);
        }
    }
    return nullptr;
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    zn_state_mem_t &m = mem();
    if (ZN_LIKELY(n_bytes - 1 < 2 * BYTES_PER_BLOCK && lock_depth() == 0 && m.gc_last_free_area != nullptr)) {
        void *p = n_bytes <= BYTES_PER_BLOCK ? alloc_one_block(m, alloc_flags) : alloc_two_blocks(m, alloc_flags);
        if (ZN_LIKELY(p != nullptr)) {
            return p;
        }
    }
    size_t n = n_bytes / BYTES_PER_BLOCK + ((n_bytes & (BYTES_PER_BLOCK - 1)) != 0);
    if (ZN_UNLIKELY(n == 0 || lock_depth() != 0)) {
        return nullptr;
    }
    if (ZN_UNLIKELY(m.gc_last_free_area == nullptr)) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = false;
    bool grown = false;
    size_t b;
    area_t *a;
    while ((a = find_free(n, &b)) == nullptr) {
        if (!collected && m.gc_auto_collect_enabled) {
            collected = true;
            gc_collect();
            continue;
        }
        if (grown || !grow(n)) {
            return nullptr;
        }
        grown = true;
    }
    return claim_blocks(a, b, n, alloc_flags);
}

// Frees the object at block b of area a: head and following tails; adjusts the search start.
static void free_blocks(area_t *a, size_t b) {
    zn_state_mem_t &m = mem();
    bit_clear(a->gc_finaliser_table_start, b);
    if (a != m.gc_last_free_area) {
        m.gc_last_free_area = &m.area;
    }
    if (b / BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = b / BLOCKS_PER_ATB;
    }
    hints_note_free(a, b);
    size_t end = tails_end(a, b + 1);
    if (end == b + 1) {
        atb_any_to_free(a, b); // one block, the most common size
    } else {
        atb_fill(a, b, end, 0);
    }
    blocks_poison(a, b, end - b);
}

void gc_free(void *ptr) {
    if (ptr == nullptr || lock_depth() >= 2) {
        return;
    }
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return;
    }
    size_t b = block_from_ptr(a, ptr);
    unsigned kind = atb_get(a, b);
    if (ptr_from_block(a, b) != ptr || (kind != AT_HEAD && kind != AT_MARK)) {
        return; // not the start of an object: ignored rather than corrupting the tables
    }
    free_blocks(a, b);
}

size_t gc_nbytes(const void *ptr) {
    area_t *a = ptr ? area_of(ptr) : nullptr;
    if (a == nullptr) {
        return 0;
    }
    size_t b = block_from_ptr(a, ptr);
    unsigned kind = atb_get(a, b);
    if (ptr_from_block(a, b) != ptr || (kind != AT_HEAD && kind != AT_MARK)) {
        return 0;
    }
    return object_blocks(a, b) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (lock_depth() != 0) {
        return nullptr;
    }
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return nullptr;
    }
    size_t b = block_from_ptr(a, ptr);
    if (ptr_from_block(a, b) != ptr || atb_get(a, b) != AT_HEAD) {
        return nullptr;
    }
    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + ((n_bytes & (BYTES_PER_BLOCK - 1)) != 0);
    size_t nblocks = area_blocks(a);
    // Count the object's blocks, then the free blocks after it, stopping once there are enough.
    size_t have = object_blocks(a, b);
    if (new_blocks == have) {
        return ptr;
    }
    zn_state_mem_t &m = mem();
    if (new_blocks < have) {
        hints_note_free(a, b + new_blocks);
        atb_fill(a, b + new_blocks, b + have, 0);
        blocks_poison(a, b + new_blocks, have - new_blocks);
        if (a != m.gc_last_free_area) {
            m.gc_last_free_area = &m.area;
        }
        size_t first_atb = (b + new_blocks) / BLOCKS_PER_ATB;
        if (first_atb < a->gc_last_free_atb_index) {
            a->gc_last_free_atb_index = first_atb;
        }
        return ptr;
    }
    size_t free_after = 0;
    while (have + free_after < new_blocks && b + have + free_after < nblocks &&
           atb_get(a, b + have + free_after) == AT_FREE) {
        free_after++;
    }
    if (have + free_after >= new_blocks) {
        for (size_t i = b + have; i < b + new_blocks; i++) {
            atb_free_to_tail(a, i);
        }
        if (b + new_blocks - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = b + new_blocks - 1;
        }
        blocks_unpoison(a, b + have, new_blocks - have);
        memset(ptr_from_block(a, b + have), 0, (new_blocks - have) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(a->gc_finaliser_table_start, b)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(a->gc_collect_table_start, b)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_SCAN;
    }
    // ptr stays in this frame, so a collection inside the allocation keeps the old object.
    void *np = gc_alloc(n_bytes, flags);
    if (np == nullptr) {
        return nullptr;
    }
    memcpy(np, ptr, have * BYTES_PER_BLOCK);
    gc_free(ptr);
    return np;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

void *gc_get_ptr_area(const void *ptr) {
    return area_of(ptr);
}

// ---- Collection protocol ----

void gc_collect_start(void) {
    collect_start_common();
    // The interpreter-state roots: from the thread's dict_locals through the vm's mount table.
    void **first = reinterpret_cast<void **>(&zn_state_ctx.thread.dict_locals);
    void **last = reinterpret_cast<void **>(&zn_state_ctx.vm.vfs_mount_table);
    gc_collect_root(first, static_cast<size_t>(last - first) + 1);
    zn_state_thread_t &t = zn_state_ctx.thread;
    if (t.pystack_start != nullptr && t.pystack_cur > t.pystack_start) {
        gc_collect_root(reinterpret_cast<void **>(t.pystack_start),
                        static_cast<size_t>(t.pystack_cur - t.pystack_start) / sizeof(void *));
    }
}

// Roots include the machine stack, whose guard zones the sanitizer build must not check here.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
void gc_collect_root(void **ptrs, size_t len) {
    // Most words are not heap pointers: reject them with the range test before anything else.
    const byte *lo = mem().area_pool_min;
    const byte *hi = mem().area_pool_max;
    for (size_t i = 0; i < len; i++) {
        const byte *p = static_cast<const byte *>(ptrs[i]);
        if (p >= lo && p < hi) {
            mark_candidate(ptrs[i]);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    mark_candidate(ptr);
}

void gc_collect_end(void) {
    collect_end_common();
}

void gc_finalise_matching(bool (*match)(const zn_obj_base_t *obj, void *arg), void *arg) {
    if (mem().area.gc_pool_start != nullptr) {
        run_finalisers_if(match, arg);
    }
}

void gc_sweep_all(void) {
    collect_start_common();
    collect_end_common();
}

// ---- Statistics ----

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        size_t nblocks = area_blocks(a);
        info->total += static_cast<size_t>(a->gc_pool_end - a->gc_pool_start);
        size_t free_run = 0;
        size_t obj_len = 0;
        for (size_t b = 0; b <= nblocks; b++) {
            unsigned kind = b < nblocks ? atb_get(a, b) : AT_HEAD; // sentinel ends the last run
            if (kind == AT_TAIL) {
                obj_len++;
                continue;
            }
            if (obj_len != 0) {
                info->used += obj_len;
                if (obj_len == 1) {
                    info->num_1block++;
                } else if (obj_len == 2) {
                    info->num_2block++;
                }
                if (obj_len > info->max_block) {
                    info->max_block = obj_len;
                }
                obj_len = 0;
            }
            if (b == nblocks) {
                break;
            }
            if (kind == AT_FREE) {
                free_run++;
                if (free_run > info->max_free) {
                    info->max_free = free_run;
                }
            } else {
                free_run = 0;
                obj_len = 1;
            }
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free = info->total - info->used;
    info->max_new_split = gc_get_max_new_split();
}

void gc_dump_info(const zn_print_t *print) {
    gc_info_t info;
    gc_info(&info);
    zn_printf(print, "GC: total: %u, used: %u, free: %u, max new split: %u\n", (uint)info.total, (uint)info.used,
              (uint)info.free, (uint)info.max_new_split);
    zn_printf(print, " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n", (uint)info.num_1block,
              (uint)info.num_2block, (uint)info.max_block, (uint)info.max_free);
}
