// The machine-stack budget check, inline for the call path.
#pragma once

#include "py/runtime.h"

// The unlikely half of the check: raises when a limit is set.
void zn_cstack_check_limit(void);

static inline void zn_cstack_check_inline(void) {
    char here;
    uintptr_t used = reinterpret_cast<uintptr_t>(ZN_STATE_THREAD(stack_top)) - reinterpret_cast<uintptr_t>(&here);
    // A limit of 0 means none was set yet (only tested on the unlikely path).
    if (ZN_UNLIKELY(used >= ZN_STATE_THREAD(stack_limit))) {
        zn_cstack_check_limit();
    }
}
