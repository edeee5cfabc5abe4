// The board's default buses (see buses.h).
#include "shared-bindings/board/buses.h"

#include <zephyr/drivers/i2c.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/drivers/uart.h>

#include "py/runtime.h"

static busio_i2c_obj_t i2c_i2c21_obj;
static busio_spi_obj_t spi_spi00_obj;
static busio_uart_obj_t serial_uart20_obj;
static byte serial_uart20_buffer[128];
static bool i2c_built, spi_built;
static busio_uart_obj_t *serial_uart20;

busio_i2c_obj_t *common_hal_board_get_i2c(void) {
    if (!i2c_built) {
        common_hal_busio_i2c_construct_from_device(&i2c_i2c21_obj, DEVICE_DT_GET(DT_NODELABEL(i2c21)));
        i2c_built = true;
    }
    return &i2c_i2c21_obj;
}

busio_spi_obj_t *common_hal_board_get_spi(void) {
    if (!spi_built) {
        common_hal_busio_spi_construct_from_device(&spi_spi00_obj, DEVICE_DT_GET(DT_NODELABEL(spi00)));
        spi_built = true;
    }
    return &spi_spi00_obj;
}

static zn_obj_t _i2c_i2c21(void) { return ZN_OBJ_FROM_PTR(common_hal_board_get_i2c()); }
ZN_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, _i2c_i2c21);

static zn_obj_t _spi_spi00(void) { return ZN_OBJ_FROM_PTR(common_hal_board_get_spi()); }
ZN_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, _spi_spi00);

// The console receives from the same UART. The driver keeps one receive callback per UART, so
// the construction hands back the console's object instead of taking its input away.
static zn_obj_t _serial_uart20(void) {
    if (serial_uart20 == nullptr) {
        serial_uart20 = common_hal_busio_uart_construct_from_device(&serial_uart20_obj, DEVICE_DT_GET(DT_NODELABEL(uart20)),
                                                                    sizeof serial_uart20_buffer, serial_uart20_buffer);
    }
    return ZN_OBJ_FROM_PTR(serial_uart20);
}
ZN_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, _serial_uart20);
