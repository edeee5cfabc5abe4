// Supervisor services while they are missing: background callbacks (none queued), the heap's
// growth bound (no growth) and the collection, which marks the machine stack as the supervisor's
// does.
#define ZN_FAKE __attribute__((weak))
#include "py/gc.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"

ZN_FAKE void background_callback_run_all(void) {}
ZN_FAKE size_t gc_get_max_new_split(void) { return 0; }

static ZN_NOINLINE void fake_collect_stack(void) {
    __builtin_unwind_init();
    void *here = __builtin_frame_address(0);
    uintptr_t top = reinterpret_cast<uintptr_t>(zn_state_ctx.thread.stack_top);
    uintptr_t base = reinterpret_cast<uintptr_t>(here);
    if (top > base) {
        gc_collect_root(reinterpret_cast<void **>(base), (top - base) / sizeof(uintptr_t));
    }
}

ZN_FAKE void gc_collect(void) {
    gc_collect_start();
    gc_collect_root(reinterpret_cast<void **>(reinterpret_cast<char *>(&zn_state_ctx) + ZN_STATE_ROOTS_START),
                    ZN_STATE_ROOT_WORDS);
    fake_collect_stack();
    gc_collect_end();
}
