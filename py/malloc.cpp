// Allocation on the collected heap with MemoryError reporting.
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

// Requests for memory become calls on the collected heap, and failures become MemoryError or null,
// depending on the variant. The allocators answer a zero-byte request with null before reaching
// the heap, so null from a raising variant is no failure. Blocks are scanned for pointers when the
// flags passed to gc_alloc are 0 or M_MALLOC_ENSURE_SCANNED is given.
static inline unsigned gc_flags_of(uint8_t flags) {
    unsigned f = (flags & M_MALLOC_ENSURE_SCANNED) ? 0u : unsigned(GC_ALLOC_FLAG_DO_NOT_SCAN);
    if (flags & M_MALLOC_WITH_FINALISER) {
        f |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    return f;
}

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    if (num_bytes == 0) {
        return nullptr;
    }
    void *p = gc_alloc(num_bytes, gc_flags_of(flags));
    if (ZN_UNLIKELY(p == nullptr) && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return p;
}

// The common cases go straight to gc_alloc with constant flags.
void *m_malloc(size_t num_bytes) {
    return num_bytes == 0 ? nullptr : gc_alloc_or_raise(num_bytes, 0, num_bytes);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc(num_bytes); // heap memory is always zeroed
}

void *m_malloc_maybe(size_t num_bytes) {
    return num_bytes == 0 ? nullptr : gc_alloc(num_bytes, 0);
}

// M_MALLOC_ENSURE_SCANNED is absent, so the block is marked GC_ALLOC_FLAG_DO_NOT_SCAN: a pointer
// kept only here does not keep its target alive.
void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_ENSURE_SCANNED | M_MALLOC_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *p = gc_realloc(ptr, new_num_bytes, true);
    // Null counts as failure only for a nonzero size; resizing to 0 may give null without raising.
    if (p == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return p;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        zn_raise_msg(&zn_type_MemoryError, ZN_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // The cast gives %u the argument width it reads from the variadic list.
    zn_raise_msg_varg(&zn_type_MemoryError, ZN_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      static_cast<uint>(num_bytes));
}
