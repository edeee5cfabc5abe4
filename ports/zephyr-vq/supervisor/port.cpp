// Port services of the board: start-up, the port heap, stack bounds, the reset-surviving word and
// reboot. On this board the port heap is the C library's heap: every allocation comes from it.
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/reboot.h>

#include "py/gc.h"
#include "py/obj.h"
#include "supervisor/port.h"
#include "zn_board.h"
#include "zn_host.h"

// The C library's heap region found at start-up: pointers inside it belong to that heap.
static uintptr_t zephyr_malloc_bottom;
static uintptr_t zephyr_malloc_top;

// Start-up of the port: the main thread becomes preemptible (priority 14). The tick timer binds
// its expiry function when it is first held (background.cpp).
safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), 14);
    return SAFE_MODE_NONE;
}

void port_heap_init(void) {
    // Probe where the C library's heap lives.
    void *probe = zn_host_arena_malloc(32);
    zn_host_arena_free(probe);
    uintptr_t start = 0;
    size_t size = 0;
    if (!zn_host_ram_region(&start, &size) || size < 1024) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(probe);
    if (p >= start && p < start + size) {
        zephyr_malloc_bottom = start;
        zephyr_malloc_top = start + size;
        printk("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    return zn_host_arena_malloc(size);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    zn_host_arena_free(ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    return zn_host_arena_realloc(ptr, size);
}

// Without an allocator pool of its own the port reports a fixed figure, as the board does.
size_t port_heap_get_largest_free_size(void) { return 0x10000; }

uintptr_t port_stack_get_limit(void) {
    struct k_thread *t = k_current_get();
    return t->stack_info.start + ZN_HOST_STACK_EXTRA_MARGIN;
}

uintptr_t port_stack_get_top(void) {
    struct k_thread *t = k_current_get();
    return t->stack_info.start + t->stack_info.size - t->stack_info.delta;
}

uint32_t port_get_saved_word(void) { return *zn_board_reset_word(); }
void port_set_saved_word(uint32_t value) { *zn_board_reset_word() = value; }

[[noreturn]] void reset_cpu(void) { sys_reboot(SYS_REBOOT_WARM); }

void velvaneio_free_obj(void *obj) {
    if (obj == zn_const_none) {
        return;
    }
    void *ptr = ZN_OBJ_TO_PTR(obj);
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}

bool stack_ok(void) { return true; }

// Hook points of the supervisor: nothing to do on this board (the background hooks are with the
// time base, in background.cpp).
void reset_port(void) {}
void reset_port_early(void) {}
void reset_board(void) {}
void board_init(void) {}
void port_boot_info(void) {}
void port_gc_collect(void) {}
void port_gc_deinit(void) {}
void stack_init(void) {}
void assert_heap_ok(void) {}
void init_rxtx_leds(void) {}
void toggle_rx_led(void) {}
void toggle_tx_led(void) {}
