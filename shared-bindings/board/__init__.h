// The board module: the lines the board brings out under their board names, the board's
// identifier and its default buses (the table itself is the port's board file).
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t board_module;
extern const zn_obj_dict_t board_module_globals;

// After each program run: the default buses live on for the whole uptime; a bus lock the program
// left held is released.
void reset_board_buses(void);

// The default I2C and SPI buses, built over their devicetree devices in static storage by the
// busio module when it is in the build; without it board.I2C() and board.SPI() raise
// NotImplementedError.
zn_obj_t board_construct_default_i2c(void) __attribute__((weak));
zn_obj_t board_construct_default_spi(void) __attribute__((weak));
// Release a held lock of the default bus (busio, when in the build).
void board_release_default_i2c(void) __attribute__((weak));
void board_release_default_spi(void) __attribute__((weak));
