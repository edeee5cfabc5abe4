// The status bar object of the supervisor module: where the status bar is written.
#pragma once

#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    bool console; // title on the serial console
    bool display; // status line on the display terminal
    bool updated; // a status bar has been written since start-up
} supervisor_status_bar_obj_t;

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void shared_module_supervisor_status_bar_init(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_updated(supervisor_status_bar_obj_t *self);
bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);
