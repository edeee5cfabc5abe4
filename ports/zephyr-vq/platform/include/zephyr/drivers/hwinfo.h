// Device identifier and reset cause of the board.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define RESET_PIN (1u << 0)
#define RESET_SOFTWARE (1u << 1)
#define RESET_BROWNOUT (1u << 2)
#define RESET_POR (1u << 3)
#define RESET_WATCHDOG (1u << 4)
#define RESET_DEBUG (1u << 5)
#define RESET_SECURITY (1u << 6)
#define RESET_LOW_POWER_WAKE (1u << 7)
#define RESET_CPU_LOCKUP (1u << 8)
#define RESET_PARITY (1u << 9)
#define RESET_PLL (1u << 10)
#define RESET_CLOCK (1u << 11)
#define RESET_HARDWARE (1u << 12)
#define RESET_USER (1u << 13)
#define RESET_TEMPERATURE (1u << 14)

// Copies up to length bytes of the 8-byte identifier; returns the count copied.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
int hwinfo_get_reset_cause(uint32_t *cause);
int hwinfo_clear_reset_cause(void);
int hwinfo_get_supported_reset_cause(uint32_t *supported);
