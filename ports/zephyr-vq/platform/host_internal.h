// Internals shared between the board, the kernel layer and the simulated devices.
#pragma once

#include <stdint.h>

// Exit statuses of a firmware process that the board reads as a reboot or a fatal halt.
enum : int {
    ZN_BOARD_EXIT_WARM = 114,
    ZN_BOARD_EXIT_COLD = 115,
    ZN_BOARD_EXIT_FATAL = 116,
};

void zn_host_console_tx_fd_set(int fd);
bool zn_host_console_pacing(void);

// The page that the board shares with every firmware process (one per board, surviving boots).
struct zn_board_shared {
    uint32_t magic;
    uint32_t reset_word;   // the word that survives warm reboots and the reset button
    uint32_t reset_cause;  // reset-cause flags of the current boot (RESET_* bits)
    uint32_t boot_button;  // level of the BOOT button: 1 released (pulled up), 0 pressed
    uint32_t boot_count;
    uint32_t led_count;  // LED changes logged since the board started
    struct {
        uint32_t uptime_ms;
        uint32_t level;
    } led[64];
};

constexpr uint32_t ZN_BOARD_SHARED_MAGIC = 0x5a4e4252u;

// The shared page of this process's board, or a local stand-in when no board runs.
struct zn_board_shared *zn_board_shared_page(void);
bool zn_board_is_child(void);
