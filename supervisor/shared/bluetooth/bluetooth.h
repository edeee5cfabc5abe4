// The Bluetooth LE workflow: the boot decision, its services, advertising and status.
#pragma once

#include <stdbool.h>

void supervisor_bluetooth_init(void);
void supervisor_start_bluetooth(void);
void supervisor_bluetooth_background(void);
void supervisor_bluetooth_enable_workflow(void);
void supervisor_bluetooth_disable_workflow(void);
bool supervisor_bluetooth_workflow_is_enabled(void);
bool supervisor_bluetooth_status_dirty(void);
void supervisor_bluetooth_status(void);
