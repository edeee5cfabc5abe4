// Internals shared between the board, the kernel layer and the simulated devices.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Exit statuses of a firmware process that the board reads as a reboot or a fatal halt.
enum : int {
    ZN_BOARD_EXIT_WARM = 114,
    ZN_BOARD_EXIT_COLD = 115,
    ZN_BOARD_EXIT_FATAL = 116,
};

// Writes all n bytes to fd; false when the far end is gone or refuses them.
bool zn_host_write_all(int fd, const void *data, size_t n);
// Reads exactly n bytes from fd; false at the end of the stream or on an error.
bool zn_host_read_full(int fd, void *data, size_t n);

void zn_host_console_tx_fd_set(int fd);
bool zn_host_console_pacing(void);

// The page that the board shares with every firmware process (one per board, surviving boots).
struct zn_board_shared {
    uint32_t magic;
    uint32_t reset_word;   // the word that survives warm reboots and the reset button
    uint32_t reset_cause;  // reset-cause flags of the current boot (RESET_* bits)
    // Lines driven from outside (a button held, a wire to a supply), which outlive boots: per
    // GPIO port, the driven lines and the level of each (1 high).
    uint32_t gpio_driven[3];
    uint32_t gpio_high[3];
    uint32_t boot_count;
    uint32_t led_count;  // status LED changes (lit or dark) logged since the board started
    struct {
        uint32_t uptime_ms;
        uint32_t level;
    } led[64];
};

constexpr uint32_t ZN_BOARD_SHARED_MAGIC = 0x5a4e4252u;

// The shared page of this process's board, or a local stand-in when no board runs.
struct zn_board_shared *zn_board_shared_page(void);
bool zn_board_is_child(void);

// Drives a GPIO line from outside (level 0 or 1) or releases it (level -1), in the shared page.
void zn_board_gpio_drive(unsigned port, unsigned line, int level);

// The status LED's line (P2_09) and the BOOT button's (P1_13).
constexpr unsigned ZN_BOARD_LED_PORT = 2, ZN_BOARD_LED_LINE = 9;
constexpr unsigned ZN_BOARD_BOOT_PORT = 1, ZN_BOARD_BOOT_LINE = 13;
