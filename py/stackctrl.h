// The machine-stack budget check, inline for the call path.
#pragma once

#include "py/runtime.h"

// The unlikely half of the check: raises when a limit is set.
void zn_cstack_check_limit(void);

// True when the check below would go on to its unlikely half (it raises when a limit is set).
static inline bool zn_cstack_exhausted(void) {
    char here;
    uintptr_t used = reinterpret_cast<uintptr_t>(ZN_STATE_THREAD(stack_top)) - reinterpret_cast<uintptr_t>(&here);
    return used >= ZN_STATE_THREAD(stack_limit);
}

static inline void zn_cstack_check_inline(void) {
    // A limit of 0 means none was set yet (only tested on the unlikely path).
    if (ZN_UNLIKELY(zn_cstack_exhausted())) {
        zn_cstack_check_limit();
    }
}
