// Services every port supplies to the supervisor and the interpreter core.
#pragma once

#include "py/misc.h"
#include "supervisor/shared/safe_mode.h"

// ---- Port heap: memory that outlives a program run (safe from the main thread and the
// Bluetooth receive work queue) ----
void port_heap_init(void);
void *port_malloc(size_t size, bool dma_capable);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

// ---- Time base, tick and idle (ports/zephyr-vq/background.cpp) ----
// Ticks of 1/1024 s since start-up; *subticks (if given) gets the 1/32768 s remainder (0-31).
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick(void);
void port_disable_tick(void);
// Wake the main thread from port_idle_until_interrupt (any context).
void port_wake_main_task(void);
// Ask the next idle wait to end after at most this many raw ticks (the earliest request wins).
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt(void);

// ---- Hooks (empty on this board) ----
void port_gc_collect(void);
void port_background_task(void);
void port_start_background_tick(void);
void port_background_tick(void);
void port_finish_background_tick(void);

// ---- Start-up, stack, reset (ports/zephyr-vq/supervisor/port.cpp) ----
// Starts the port (main thread priority, tick timer); returns SAFE_MODE_NONE.
safe_mode_t port_init(void);
uintptr_t port_stack_get_limit(void);
uintptr_t port_stack_get_top(void);
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);
[[noreturn]] void reset_cpu(void);
bool stack_ok(void);
// The BOOT button (ports/zephyr-vq/supervisor/boot_button.cpp): true while it is held down.
bool port_boot_button_pressed(void);
// Frees an object on whichever heap holds it (the None word is ignored).
void velvaneio_free_obj(void *obj);
void reset_port(void);
void reset_port_early(void);
void reset_board(void);
void board_init(void);
void port_boot_info(void);
void port_gc_deinit(void);
void stack_init(void);
void assert_heap_ok(void);
void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
