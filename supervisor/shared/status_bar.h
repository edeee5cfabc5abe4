// The status bar: a one-line summary (Bluetooth, what runs or how it ended, version) written as
// the serial terminal's title and shown on the display terminal's status line.
#pragma once

#include "py/misc.h"

void supervisor_status_bar_init(void);
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_update(void);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);
bool supervisor_status_bar_is_suspended(void);

// The middle field: the running file, the result of the last run, or "Done" (main.cpp).
void supervisor_execution_status(void);
