// The board's default buses: lazy singletons over the devicetree controllers, alive for the
// whole uptime (board.I2C(), board.SPI(), board.UART() and their aliases).
#pragma once

#include "py/obj.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

extern const zn_obj_fun_builtin_fixed_t board_i2c_obj;
extern const zn_obj_fun_builtin_fixed_t board_spi_obj;
extern const zn_obj_fun_builtin_fixed_t board_uart_obj;

// The singletons for C users (display buses): built on first use.
busio_i2c_obj_t *common_hal_board_get_i2c(void);
busio_spi_obj_t *common_hal_board_get_spi(void);
