// supervisor.status_bar: switching the console title and the display status line on and off.
#include "shared-module/supervisor/StatusBar.h"

#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/status_bar.h"

// The display terminal's status line, when displays are in this build.
extern void supervisor_display_status_line_clear(void) __attribute__((weak));

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true, false};

void shared_module_supervisor_status_bar_init(supervisor_status_bar_obj_t *self) {
    self->base.type = &supervisor_status_bar_type;
    self->console = true;
    self->display = true;
    self->updated = false;
}

void shared_module_supervisor_status_bar_updated(supervisor_status_bar_obj_t *self) { self->updated = true; }

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) { return self->console; }

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->console == enabled) {
        return;
    }
    if (self->updated) {
        // Remove the old title first (an empty title).
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) { return self->display; }

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->display == enabled) {
        return;
    }
    if (self->updated && supervisor_display_status_line_clear) {
        supervisor_display_status_line_clear();
    }
    self->display = enabled;
    supervisor_status_bar_update();
}
