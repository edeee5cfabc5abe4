// The Python stack's bump allocation, inline for the call path (frames and argument blocks).
#pragma once

#include "py/runtime.h"

// Raises the exhaustion error (out of line: the allocation fast path stays small).
ZN_NORETURN void zn_pystack_exhausted(void);

static inline void *zn_pystack_alloc_inline(size_t n_bytes) {
    uint8_t *cur = ZN_STATE_THREAD(pystack_cur);
    size_t room = static_cast<size_t>(ZN_STATE_THREAD(pystack_end) - cur);
    // Rounded up to 8; a request that would wrap is as exhausted as one that does not fit.
    size_t rounded = (n_bytes + 7) & ~size_t(7);
    if (ZN_UNLIKELY(n_bytes > room || rounded > room)) {
        zn_pystack_exhausted();
    }
    ZN_STATE_THREAD(pystack_cur) = cur + rounded;
    return cur;
}

static inline void zn_pystack_free_inline(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    if (p >= ZN_STATE_THREAD(pystack_start) && p <= ZN_STATE_THREAD(pystack_cur)) {
        ZN_STATE_THREAD(pystack_cur) = p;
    }
}
