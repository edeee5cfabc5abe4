// The board file of the nRF54L15 DK: the board module's table (the order matters: a pin prints
// under the first name that holds it; the pin rows come from the board description, pins.txt)
// and the default buses, lazy singletons that live for the whole uptime.
#include <zephyr/device.h>

#include "ports/zephyr-vq/common-hal/microcontroller/Pin.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/UART.h"

static constexpr uint16_t UART20_BUFFER_SIZE = 128;

static zn_obj_t i2c_singleton = ZN_ROM_NONE;
static zn_obj_t spi_singleton = ZN_ROM_NONE;
static zn_obj_t uart_singleton = ZN_ROM_NONE;
static busio_uart_obj_t serial_uart20_obj;
static byte serial_uart20_buffer[UART20_BUFFER_SIZE];

// A default bus: built on first use by the busio module's constructor (absent: not supported).
static zn_obj_t lazy_bus(zn_obj_t *singleton, zn_obj_t (*construct)(void)) {
    if (*singleton == zn_const_none) {
        if (construct == nullptr) {
            zn_raise_NotImplementedError(nullptr);
        }
        *singleton = construct();
    }
    return *singleton;
}

static zn_obj_t _i2c_i2c21(void) { return lazy_bus(&i2c_singleton, board_construct_default_i2c); }
static ZN_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, _i2c_i2c21);

static zn_obj_t _spi_spi00(void) { return lazy_bus(&spi_singleton, board_construct_default_spi); }
static ZN_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, _spi_spi00);

// The console's UART: the object that already receives from it, when there is one.
static zn_obj_t _serial_uart20(void) {
    if (uart_singleton == zn_const_none) {
        uart_singleton = ZN_OBJ_FROM_PTR(common_hal_busio_uart_construct_from_device(
            &serial_uart20_obj, DEVICE_DT_GET(DT_NODELABEL(uart20)), UART20_BUFFER_SIZE, serial_uart20_buffer));
    }
    return uart_singleton;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, _serial_uart20);

void reset_board_buses(void) {
    // The buses live on, but a lock that the program left held is released: try_lock refuses a
    // second holder even on the same thread, so a held lock would shut the next run out.
    if (i2c_singleton != zn_const_none && board_release_default_i2c) {
        board_release_default_i2c();
    }
    if (spi_singleton != zn_const_none && board_release_default_spi) {
        board_release_default_spi();
    }
}

static const zn_rom_map_elem_t board_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_board)},
    {ZN_ROM_QSTR(ZN_QSTR_board_id), ZN_ROM_QSTR(ZN_QSTR_nordic_nrf54l15dk)},
    ZN_BOARD_PIN_ROWS // the lines under their board names (pins.txt)
    {ZN_ROM_QSTR(ZN_QSTR_I2C21), ZN_ROM_PTR(&board_i2c_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_I2C), ZN_ROM_PTR(&board_i2c_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_SPI00), ZN_ROM_PTR(&board_spi_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_SPI), ZN_ROM_PTR(&board_spi_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_UART20), ZN_ROM_PTR(&board_uart_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_UART), ZN_ROM_PTR(&board_uart_obj)},
};
ZN_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

const zn_obj_module_t board_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&board_module_globals)};
