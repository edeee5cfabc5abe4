// The machine-stack budget check, inline for the call path.
#pragma once

#include "py/runtime.h"

static inline void zn_cstack_check_inline(void) {
    char here;
    uintptr_t used = reinterpret_cast<uintptr_t>(ZN_STATE_THREAD(stack_top)) - reinterpret_cast<uintptr_t>(&here);
    // A limit of 0 means none was set yet (only tested on the unlikely path).
    if (ZN_UNLIKELY(used >= ZN_STATE_THREAD(stack_limit)) && ZN_STATE_THREAD(stack_limit) != 0) {
        zn_raise_recursion_depth();
    }
}
