// busio.SPI: the board's SPI controller bus (board.SPI()); the Python constructor refuses.
#pragma once

#include "ports/zephyr-vq/common-hal/busio/SPI.h"
#include "py/obj.h"

extern const zn_obj_type_t busio_spi_type;

// Both configuration slots at 100 kHz, mode 0, 8-bit words; slot 0 active; unlocked.
busio_spi_obj_t *common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self);

// The bus lock, as for I2C: try_lock fails while anyone (the caller included) holds it.
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Retries try_lock, running background callbacks, until timeout_ms have passed or an exception
// is pending.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);

// A change of clock rate or mode moves to the other configuration slot; always true.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);

// Transfers: true on success; false for a driver error, a failed completion or an interruption
// (after the transfer has finished). len 0 touches nothing.
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len);

// The object when its type is exactly busio.SPI, else TypeError naming the argument.
busio_spi_obj_t *validate_obj_is_spi_bus(zn_obj_t obj, qstr arg_name);
