// The board's default I2C and SPI buses (board.I2C(), board.SPI()): static objects over the
// devicetree controllers TWIM21 and SPIM00, built on the board module's first call.
#include <zephyr/drivers/i2c.h>
#include <zephyr/drivers/spi.h>

#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"

static busio_i2c_obj_t i2c_i2c21_obj;
static busio_spi_obj_t spi_spi00_obj;

zn_obj_t board_construct_default_i2c(void) {
    return ZN_OBJ_FROM_PTR(common_hal_busio_i2c_construct_from_device(&i2c_i2c21_obj, DEVICE_DT_GET(DT_NODELABEL(i2c21))));
}

zn_obj_t board_construct_default_spi(void) {
    return ZN_OBJ_FROM_PTR(common_hal_busio_spi_construct_from_device(&spi_spi00_obj, DEVICE_DT_GET(DT_NODELABEL(spi00))));
}
