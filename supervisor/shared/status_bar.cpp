// The status bar, drawn from a background callback so that requests from any context collapse
// into one redraw on the main thread.
#include "supervisor/shared/status_bar.h"

#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

#include "supervisor/shared/bluetooth/bluetooth.h"

// Writes a terminal title built from the Bluetooth state, the execution state and the version. A
// request queues one static record, whose callback redraws only if a redraw was forced or
// Bluetooth reports a change. Suspension holds drawing back without losing a forced request, and
// resuming queues the record again. Init has to come before the first request, because it gives
// the record its function.
static const char VERSION_TEXT[] = "10.4.0-alpha.2";

static bool _suspended;
static bool _forced_dirty;
static background_callback_t status_bar_background_cb;

static void status_bar_background(void *data) {
    (void)data;
    // Leaves _forced_dirty untouched, so the callback queued by resume still finds it set.
    if (_suspended) {
        return;
    }
    bool dirty = _forced_dirty || supervisor_bluetooth_status_dirty();
    if (dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    shared_module_supervisor_status_bar_init(&shared_module_supervisor_status_bar_obj);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before the writing starts, so a forced request made during the writes stays set for
    // another redraw.
    _forced_dirty = false;
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    shared_module_supervisor_status_bar_updated(bar);

    // The console gets the bar only when its option is on and serial is connected. The previous
    // switch values are restored after the last write, so the bar's choice does not outlast it.
    bool disable_console = !(shared_module_supervisor_status_bar_get_console(bar) && serial_connected());
    bool disable_display = !shared_module_supervisor_status_bar_get_display(bar);
    bool old_console = serial_console_write_disable(disable_console);
    bool old_display = serial_display_write_disable(disable_display);

    // Operating-system command 0 (terminal title), the snake, the three fields, the terminator.
    serial_write("\x1b]0;\xf0\x9f\x90\x8d");
    supervisor_bluetooth_status();
    serial_write(" | ");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(VERSION_TEXT);
    serial_write("\x1b\\");

    serial_console_write_disable(old_console);
    serial_display_write_disable(old_display);
}

void supervisor_status_bar_suspend(void) { _suspended = true; }

void supervisor_status_bar_resume(void) {
    _suspended = false;
    supervisor_status_bar_request_update(false);
}

bool supervisor_status_bar_is_suspended(void) { return _suspended; }

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}
