// The machine-stack budget: runaway recursion becomes RuntimeError before the stack overflows.
#include "py/stackctrl.h"

void zn_stack_ctrl_init(void) {
    // The top is this function's frame: call it from the outermost frame of all Python work.
    ZN_STATE_THREAD(stack_top) = static_cast<char *>(__builtin_frame_address(0));
}

void zn_stack_set_top(void *top) {
    ZN_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

size_t zn_stack_usage(void) {
    char here;
    // Unsigned difference: the stack grows downwards from stack_top.
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(ZN_STATE_THREAD(stack_top)) -
                               reinterpret_cast<uintptr_t>(&here));
}

void zn_stack_set_limit(size_t limit) {
    ZN_STATE_THREAD(stack_limit) = limit;
}

ZN_NOINLINE void zn_cstack_check_limit(void) {
    if (ZN_STATE_THREAD(stack_limit) != 0) {
        zn_raise_recursion_depth();
    }
}

void zn_cstack_check(void) { zn_cstack_check_inline(); }
