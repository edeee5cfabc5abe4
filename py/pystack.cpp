// The Python stack: a bump-allocated region for VM frames and argument arrays. A non-local
// return restores its top to the value recorded by the handler.
#include "py/pystack.h"

void zn_pystack_init(void *start, void *end) {
    ZN_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    ZN_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    ZN_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void zn_pystack_exhausted(void) {
    zn_raise_type_arg(&zn_type_RuntimeError, ZN_OBJ_NEW_QSTR(ZN_QSTR_pystack_space_exhausted));
}

void *zn_pystack_alloc(size_t n_bytes) { return zn_pystack_alloc_inline(n_bytes); }

void zn_pystack_free(void *ptr) { zn_pystack_free_inline(ptr); }
