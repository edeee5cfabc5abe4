// The Python stack: a bump-allocated region for VM frames and argument arrays. A non-local
// return restores its top to the value recorded by the handler.
#include "py/runtime.h"

void zn_pystack_init(void *start, void *end) {
    ZN_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    ZN_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    ZN_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void *zn_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = ZN_STATE_THREAD(pystack_cur);
    size_t room = static_cast<size_t>(ZN_STATE_THREAD(pystack_end) - cur);
    // Rounded up to 8; a request that would wrap is as exhausted as one that does not fit.
    if (ZN_UNLIKELY(n_bytes > room || ((n_bytes + 7) & ~size_t(7)) > room)) {
        zn_raise_type_arg(&zn_type_RuntimeError, ZN_OBJ_NEW_QSTR(ZN_QSTR_pystack_space_exhausted));
    }
    ZN_STATE_THREAD(pystack_cur) = cur + ((n_bytes + 7) & ~size_t(7));
    return cur;
}

void zn_pystack_free(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    if (p >= ZN_STATE_THREAD(pystack_start) && p <= ZN_STATE_THREAD(pystack_cur)) {
        ZN_STATE_THREAD(pystack_cur) = p;
    }
}
