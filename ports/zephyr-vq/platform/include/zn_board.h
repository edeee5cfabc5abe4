// The host board: a process that owns the console endpoint (the terminal, a pseudo-terminal or a
// UNIX socket), the flash files and a page shared with the firmware, and runs each boot of the
// firmware as a fresh child process, so that all static state starts clean.
//
// Options of zn_board_main:
//   --flash PATH      external flash image (default flash.img; created erased when missing)
//   --rram PATH       internal memory with the fixed partitions (default: the flash path + ".rram")
//   --pty             console on a new pseudo-terminal; its slave name is the first line on stdout
//   --socket PATH     console on a UNIX stream socket (one client at a time)
//   --control PATH    test channel: a UNIX stream socket taking line commands (below)
//   --pace            console paced at 115200 baud (also VELVANE_PACE=1)
//   --printk-stderr   the kernel's console print goes to standard error, not the console
// Without --pty or --socket the console is standard input and output, in raw mode when standard
// input is a terminal (Ctrl-\ then ends the board).
//
// Boots: the first has reset cause POR and the surviving word 0. A warm reboot (sys_reboot)
// ends the firmware process and the next boot has cause SOFTWARE with the word kept. SIGUSR1
// (the reset button) restarts with cause PIN and the word kept; SIGUSR2 (a power cycle) with POR
// and the word cleared. SIGTERM, SIGINT, SIGHUP and SIGQUIT end the board with status 0. When the
// firmware process ends otherwise, the board ends: with status 0 when the firmware returned
// normally, with the firmware's exit status when it halted, 128 + signal when it crashed.
//
// Control commands (one per line; each answered with one line "ok ..." or "error ..."):
//   reset | power | button 0|1 (BOOT level, 0 = held) | word | cause | boots | led | quit
// Any other line goes to the running firmware, where a simulated device answers it (zn_devchan.h);
// with no firmware running the answer is "error firmware not running".
#pragma once

#include <stdint.h>

// Runs the board: returns the exit status for main (2 for a usage error).
int zn_board_main(int argc, char **argv, void (*firmware_entry)(void));

// Firmware-side accessors of the shared page (a local stand-in outside a board).
uint32_t *zn_board_reset_word(void);
uint32_t zn_board_reset_cause(void);
// Logs a change of the status LED, 1 lit or 0 dark (readable through the control channel). The
// GPIO block calls it when the LED's line starts or stops driving high.
void zn_board_led_log(int level);
// Boots since the board started (1 for the first).
uint32_t zn_board_boot_count(void);
