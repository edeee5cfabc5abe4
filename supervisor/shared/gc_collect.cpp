// The supervisor's collection: marks every root of the collected heap, then sweeps.
#include "py/gc.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

// Roots of subsystems that may be absent from a build: weak references.
extern void port_gc_collect(void) __attribute__((weak));
extern void displayio_gc_collect(void) __attribute__((weak));
extern void common_hal_bleio_gc_collect(void) __attribute__((weak));

// Spills the callee-saved registers and the stack pointer into a 10-word array in this frame,
// then marks every word from the array up to the interpreter thread's stack top: objects held
// only in registers or anywhere on the machine stack stay alive.
static ZN_NOINLINE void gc_helper_collect_regs_and_stack(void) {
    uintptr_t regs[10] = {};
#if defined(__i386__)
    asm volatile(
        "movl %%ebx, 0(%0)\n"
        "movl %%esi, 4(%0)\n"
        "movl %%edi, 8(%0)\n"
        "movl %%ebp, 12(%0)\n"
        "movl %%esp, 16(%0)\n"
        "call 1f\n"
        "1: popl %%eax\n"
        "movl %%eax, 20(%0)\n"
        :
        : "r"(regs)
        : "eax", "memory");
#else
    __builtin_unwind_init();
    regs[0] = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
    uintptr_t top = reinterpret_cast<uintptr_t>(zn_state_ctx.thread.stack_top);
    uintptr_t base = reinterpret_cast<uintptr_t>(regs);
    if (top > base) {
        gc_collect_root(reinterpret_cast<void **>(regs), (top - base) / sizeof(uintptr_t));
    }
    asm volatile("" : : "r"(regs) : "memory"); // keep the array live until the scan is done
}

void gc_collect(void) {
    // A collection is never nested (a finaliser asking for one gets nothing).
    if (zn_state_ctx.thread.gc_lock_depth & 1) {
        return;
    }
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    // The mount-table head, the newest interned-string chunk and its two counters.
    gc_collect_root(reinterpret_cast<void **>(&zn_state_ctx.vm.vfs_mount_table), 1);
    gc_collect_root(reinterpret_cast<void **>(&zn_state_ctx.vm.qstr_last_chunk), 1);
    gc_collect_root(reinterpret_cast<void **>(&zn_state_ctx.vm.qstr_last_alloc), 1);
    gc_collect_root(reinterpret_cast<void **>(&zn_state_ctx.vm.qstr_last_used), 1);
    if (port_gc_collect) {
        port_gc_collect();
    }
    background_callback_gc_collect();
    if (displayio_gc_collect) {
        displayio_gc_collect();
    }
    if (common_hal_bleio_gc_collect) {
        common_hal_bleio_gc_collect();
    }
    gc_collect_end();
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}
