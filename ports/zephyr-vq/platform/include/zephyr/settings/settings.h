// The settings store of the host layer: identity, bonds (keys) and client configurations, kept in
// a file of mode 0600 beside the board's flash image.
#pragma once

int settings_subsys_init(void);
int settings_load(void);
