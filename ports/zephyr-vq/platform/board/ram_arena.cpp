// The port-heap arena: a fixed region at a low address with a first-fit allocator.
//
// Blocks tile the arena. Each starts with an 8-byte header: its size (header included, a multiple
// of 8, bit 0 set while in use) and the size of the block before it (0 for the first), so a
// freed block merges with both neighbours at once.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <zephyr/sys/printk.h>
#include <zn_host.h>

namespace {

// Serves variable-sized allocations from one mapped region, which is mapped on first use and
// starts as a single free block. The public functions make sure the mapping exists, take arena_mx,
// and leave the work to helpers that expect the lock to be held. Walking forward adds a block's
// size to its offset; stepping back subtracts prev_size, so the two numbers must agree at each
// boundary. Pointers handed back for freeing or resizing pass through live_block before their
// header is trusted with any change.
struct Header {
    // A used block of 24 bytes is stored as 25; sizes are multiples of 8, so bit 0 is free to
    // carry the flag.
    uint32_t size_used;
    uint32_t prev_size;
};

constexpr uint32_t USED = 1;
constexpr uint32_t HDR = sizeof(Header);
// Header plus 8 payload bytes; a smaller remainder is not split off.
constexpr uint32_t MIN_BLOCK = 16;

pthread_mutex_t arena_mx = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t arena_once = PTHREAD_ONCE_INIT;
uint8_t *base;  // null when the region could not be mapped
// Sum of the sizes of used blocks, headers included; changed only with arena_mx held.
size_t used_bytes;

inline uint32_t block_size(const Header *h) { return h->size_used & ~USED; }
inline bool is_used(const Header *h) { return (h->size_used & USED) != 0; }
inline Header *at(size_t off) { return reinterpret_cast<Header *>(base + off); }
inline size_t offset_of(const Header *h) { return static_cast<size_t>(reinterpret_cast<const uint8_t *>(h) - base); }

Header *next_of(Header *h) {
    size_t off = offset_of(h) + block_size(h);
    return off < ZN_HOST_RAM_SIZE ? at(off) : nullptr;
}

// Keeps the size and its copy in the following block in step. size_used is written first because
// next_of finds the successor through it. The block's own prev_size is left alone.
void set_size(Header *h, uint32_t size, bool used) {
    h->size_used = size | (used ? USED : 0);
    Header *n = next_of(h);
    if (n != nullptr) {
        n->prev_size = size;
    }
}

// Runs once per process. A failure leaves base null for good, so later allocations return null
// without another attempt.
void map_region() {
    void *want = reinterpret_cast<void *>(ZN_HOST_RAM_BASE);
    // MAP_FIXED_NOREPLACE makes the call fail if something already occupies the range, where
    // MAP_FIXED would silently replace it.
    void *m = mmap(want, ZN_HOST_RAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (m == MAP_FAILED) {
        printk("ram: cannot map the arena at %p (errno %d)\n", want, errno);
        return;
    }
    if (m != want) {
        // An older host kernel took the address as a hint only.
        printk("ram: arena mapped at %p instead of %p\n", m, want);
    }
    // Offsets are all taken from the address actually obtained, so the allocator also works when
    // it differs from the wanted one.
    base = static_cast<uint8_t *>(m);
    Header *first = at(0);
    first->prev_size = 0;
    first->size_used = static_cast<uint32_t>(ZN_HOST_RAM_SIZE);
}

bool ensure_mapped() {
    pthread_once(&arena_once, map_region);
    return base != nullptr;
}

// The header of a live block whose payload is ptr, or null (reported) when ptr is not one.
Header *live_block(const void *ptr) {
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    // The range and alignment are checked before the header is read, so a foreign pointer is never
    // dereferenced. The lowest possible payload is at offset 8.
    if (base == nullptr || p < base + HDR || p >= base + ZN_HOST_RAM_SIZE ||
        static_cast<size_t>(p - base) % 8 != 0) {
        printk("ram: %p is not a block of the arena\n", ptr);
        return nullptr;
    }
    Header *h = reinterpret_cast<Header *>(const_cast<uint8_t *>(p) - HDR);
    uint32_t size = block_size(h);
    Header *n = nullptr;
    // The size must stay inside the arena before next_of may use it to reach the successor.
    bool ok = is_used(h) && size >= MIN_BLOCK && size % 8 == 0 && size <= ZN_HOST_RAM_SIZE - offset_of(h);
    if (ok) {
        n = next_of(h);
        // The successor's copy of the size is a second witness; the last block has none to
        // compare.
        ok = n == nullptr || n->prev_size == size;
    }
    if (!ok) {
        printk("ram: %p is not a live block (freed twice or overwritten)\n", ptr);
        return nullptr;
    }
    return h;
}

// Bytes a block needs for a request, or 0 when the request cannot fit the arena.
uint32_t needed(size_t size) {
    // Compared at full width before the cast below, so a huge request cannot wrap round to a small
    // one.
    if (size > ZN_HOST_RAM_SIZE - HDR) {
        return 0;
    }
    // Rounds up to a multiple of 8: 20 bytes give 20 + 8 + 7 = 35, masked to 32. A request for 0
    // gives 8 and is raised to 16, so it still receives a block.
    uint32_t n = (static_cast<uint32_t>(size) + HDR + 7u) & ~7u;
    return n < MIN_BLOCK ? MIN_BLOCK : n;
}

// Cuts a used block down to need bytes; the rest becomes free (merged with a free successor).
void shrink_used(Header *h, uint32_t need) {
    uint32_t size = block_size(h);
    // Callers guarantee need <= size, or this subtraction would wrap. Cutting a 40-byte block to
    // 32 would leave 8, so the block stays at 40.
    if (size - need < MIN_BLOCK) {
        return;
    }
    Header *rest = reinterpret_cast<Header *>(reinterpret_cast<uint8_t *>(h) + need);
    uint32_t rest_size = size - need;
    h->size_used = need | USED;
    rest->prev_size = need;
    // A provisional size, needed because next_of(rest) reads it to find the successor.
    rest->size_used = rest_size;
    Header *n = next_of(rest);
    if (n != nullptr && !is_used(n)) {
        rest_size += block_size(n);
    }
    set_size(rest, rest_size, false);
    // Expects the caller to have counted the whole block as used already.
    used_bytes -= size - need;
}

void *malloc_locked(size_t size) {
    uint32_t need = needed(size);
    if (need == 0) {
        return nullptr;
    }
    for (Header *h = at(0); h != nullptr; h = next_of(h)) {
        if (!is_used(h) && block_size(h) >= need) {
            uint32_t size_h = block_size(h);
            set_size(h, size_h, true);
            // The whole block is counted first and shrink_used takes the tail off again: 20 bytes
            // from a 64-byte block add 64, then subtract 32.
            used_bytes += size_h;
            shrink_used(h, need);
            return reinterpret_cast<uint8_t *>(h) + HDR;
        }
    }
    return nullptr;
}

// Each free merges both ways, so two free blocks never lie side by side and one look in each
// direction is enough. Freeing 32 bytes between free blocks of 24 and 40 leaves one block of 96.
void free_locked(Header *h) {
    uint32_t size = block_size(h);
    // Only this block's size is subtracted; free neighbours were not counted.
    used_bytes -= size;
    Header *n = next_of(h);
    if (n != nullptr && !is_used(n)) {
        size += block_size(n);
    }
    if (h->prev_size != 0) {
        Header *p = at(offset_of(h) - h->prev_size);
        if (!is_used(p)) {
            size += block_size(p);
            h = p;
        }
    }
    set_size(h, size, false);
}

}  // namespace

bool zn_host_ram_region(uintptr_t *start, size_t *size) {
    if (!ensure_mapped()) {
        return false;
    }
    *start = reinterpret_cast<uintptr_t>(base);
    *size = ZN_HOST_RAM_SIZE;
    return true;
}

// Does not map the arena, so the answer is false until something else has.
bool zn_host_arena_contains(const void *ptr) {
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    return base != nullptr && p >= base && p < base + ZN_HOST_RAM_SIZE;
}

void *zn_host_arena_malloc(size_t size) {
    if (!ensure_mapped()) {
        return nullptr;
    }
    pthread_mutex_lock(&arena_mx);
    void *p = malloc_locked(size);
    pthread_mutex_unlock(&arena_mx);
    return p;
}

void zn_host_arena_free(void *ptr) {
    if (ptr == nullptr || !ensure_mapped()) {
        return;
    }
    pthread_mutex_lock(&arena_mx);
    Header *h = live_block(ptr);
    if (h != nullptr) {
        free_locked(h);
    }
    pthread_mutex_unlock(&arena_mx);
}

void *zn_host_arena_realloc(void *ptr, size_t size) {
    if (ptr == nullptr) {
        return zn_host_arena_malloc(size);
    }
    if (size == 0) {
        zn_host_arena_free(ptr);
        return nullptr;
    }
    if (!ensure_mapped()) {
        return nullptr;
    }
    pthread_mutex_lock(&arena_mx);
    void *result = nullptr;
    Header *h = live_block(ptr);
    uint32_t need = needed(size);
    // An invalid pointer or an impossible size returns null and leaves the block as it was.
    if (h != nullptr && need != 0) {
        uint32_t cur = block_size(h);
        if (need <= cur) {
            shrink_used(h, need);
            result = ptr;
        } else {
            Header *n = next_of(h);
            if (n != nullptr && !is_used(n) && cur + block_size(n) >= need) {
                // Grow in place into the free successor.
                uint32_t grown = cur + block_size(n);
                // The whole successor is counted as used; shrink_used gives back what the request
                // does not need.
                used_bytes += block_size(n);
                set_size(h, grown, true);
                shrink_used(h, need);
                result = ptr;
            } else {
                // The old block is released only after the copy, so a failed allocation keeps its
                // contents. The new block is larger than cur, so the old payload fits.
                result = malloc_locked(size);
                if (result != nullptr) {
                    memcpy(result, ptr, cur - HDR);
                    free_locked(h);
                }
            }
        }
    }
    pthread_mutex_unlock(&arena_mx);
    return result;
}

size_t zn_host_arena_largest_free(void) {
    if (!ensure_mapped()) {
        return 0;
    }
    pthread_mutex_lock(&arena_mx);
    uint32_t best = 0;
    for (Header *h = at(0); h != nullptr; h = next_of(h)) {
        if (!is_used(h) && block_size(h) > best) {
            best = block_size(h);
        }
    }
    pthread_mutex_unlock(&arena_mx);
    // The result is a request size that malloc_locked can meet: a free block of 64 gives 56, which
    // needs exactly 64.
    return best >= MIN_BLOCK ? best - HDR : 0;
}

size_t zn_host_arena_used(void) {
    pthread_mutex_lock(&arena_mx);
    size_t u = used_bytes;
    pthread_mutex_unlock(&arena_mx);
    return u;
}
