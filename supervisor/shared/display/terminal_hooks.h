// The supervisor's terminal as the display code sees it. The terminal belongs to the supervisor's
// display; a build without it leaves these undefined, and callers check before calling.
#pragma once

#include <stdint.h>

#include "shared-module/displayio/Group.h"

extern void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) __attribute__((weak));
extern void supervisor_stop_terminal(void) __attribute__((weak));
// The terminal's root group (constant of the system); referring to it links the display console in.
extern displayio_group_t velvane_splash;

static inline displayio_group_t *supervisor_terminal_group(void) { return &velvane_splash; }
