// Host-board services below the kernel layer: the main thread with the board's stack, the RAM
// arena of the port heap, the console's host file descriptors and the flash files.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;

// ---- Boot ----

// Starts the kernel's time base now (uptime 0). The board calls it at the start of every boot;
// without it the time base starts at the first kernel call.
void zn_host_kernel_boot(void);

// ---- Main thread and RAM, sized as on the chip ----

// The AddressSanitizer build (the sanitizer and fuzz tests) differs in three places: its frames are
// several times larger, so the main thread is a plain host thread with a larger stack and a wider
// margin at its limit; and 0x20000000 is the sanitizer's shadow memory in a 32-bit process, so the
// arena lies lower.
#if defined(__SANITIZE_ADDRESS__)
#define ZN_HOST_ASAN 1
#else
#define ZN_HOST_ASAN 0
#endif

// Stack of the board's main thread, on which the firmware (and with it the interpreter) runs.
constexpr size_t ZN_HOST_MAIN_STACK_SIZE = ZN_HOST_ASAN ? 256 * 1024 : 24 * 1024;
// Room kept free below the interpreter's stack limit, beyond the firmware's own margin.
constexpr size_t ZN_HOST_STACK_EXTRA_MARGIN = ZN_HOST_ASAN ? 32 * 1024 : 0;
// The port-heap arena: about the chip's free RAM, at a fixed low address so that object
// addresses stay below 2^30.
constexpr uintptr_t ZN_HOST_RAM_BASE = ZN_HOST_ASAN ? 0x10000000u : 0x20000000u;
constexpr size_t ZN_HOST_RAM_SIZE = 192 * 1024;

// Runs fn(arg) as the kernel's main thread: on a host thread whose stack is exactly
// ZN_HOST_MAIN_STACK_SIZE bytes (filled with 0xAA for k_thread_stack_space_get, with an
// inaccessible guard page below, so an overflow faults instead of passing). k_current_get() there
// reports those bounds in its stack_info (delta 0). Returns when fn returns: 0, or a negative
// errno value when the thread could not be made. One at a time.
int zn_host_run_interpreter_thread(void (*fn)(void *), void *arg);

// The arena region (mapped on first use). Returns false when it cannot be mapped.
bool zn_host_ram_region(uintptr_t *start, size_t *size);

// A first-fit allocator over the arena, safe from any thread. Blocks are 8-byte aligned.
// malloc(0) gives a minimal block; realloc(NULL, n) is malloc; realloc(p, 0) frees p and
// returns NULL. A pointer that is not a live block of the arena is reported and ignored.
void *zn_host_arena_malloc(size_t size);
void *zn_host_arena_realloc(void *ptr, size_t size);
void zn_host_arena_free(void *ptr);
// The largest request that malloc can satisfy now.
size_t zn_host_arena_largest_free(void);
// Bytes handed out (block sizes including their headers).
size_t zn_host_arena_used(void);
// True when ptr lies inside the arena region.
bool zn_host_arena_contains(const void *ptr);

// ---- Console ----

// Host descriptors of the console UART: rx_fd supplies received bytes (-1: none), tx_fd takes
// transmitted bytes and the kernel's console print (default: standard error).
void zn_host_console_set_fds(int rx_fd, int tx_fd);
// Send the kernel's console print to another descriptor (-1: with the UART's bytes).
void zn_host_printk_set_fd(int fd);
// Pace the console at 115200 baud (10 bits a byte) in both directions.
void zn_host_console_set_pacing(bool on);
// Writes bytes to the console transmitter (paced when pacing is on). Any thread.
void zn_host_console_write(const void *data, size_t len);

// ---- Flash files ----

// The external NOR flash: 8 MB with 4096-byte erase sectors, reported to the flash layout as
// 64 KiB pages; writes only clear bits.
constexpr size_t ZN_HOST_FLASH_SIZE = 8 * 1024 * 1024;
constexpr size_t ZN_HOST_FLASH_SECTOR_SIZE = 4096;
constexpr size_t ZN_HOST_FLASH_LAYOUT_PAGE_SIZE = 64 * 1024;
// The internal non-volatile memory that holds the fixed partitions ("storage").
constexpr size_t ZN_HOST_RRAM_SIZE = 36 * 1024;
constexpr size_t ZN_HOST_RRAM_PAGE_SIZE = 4096;

// Attaches the device to a backing file, creating it erased (0xFF) when missing and extending a
// shorter one with 0xFF. Returns 0 or a negative errno value (-EINVAL for a file that is larger
// than the device). The mapping is shared with the file, so writes persist.
int zn_host_flash_open(const struct device *dev, const char *path);
// Attaches the device to fresh erased memory of the process's own, kept by no file: the flash of
// a run that leaves nothing behind. Returns 0 or a negative errno value.
int zn_host_flash_open_erased(const struct device *dev);
void zn_host_flash_close(const struct device *dev);
// Eight bytes that identify the board, derived from the external flash file's identity (drawn at
// random for erased memory with no file).
void zn_host_device_id(uint8_t id[8]);
