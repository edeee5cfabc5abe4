// busio.I2C: the board's I2C controller bus (board.I2C()); the Python constructor refuses.
#pragma once

#include "ports/zephyr-vq/common-hal/busio/I2C.h"
#include "py/obj.h"

extern const zn_obj_type_t busio_i2c_type;

busio_i2c_obj_t *common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self);
void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self);

// Takes the bus lock without waiting; false while anyone (the caller included) holds it.
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);

// True when a device acknowledges an address-only write.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
// 0, or -95 (not supported), -16 (bus busy) or -5 (anything else).
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len);
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
// A write, then a read after a repeated start, with no stop between.
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len);
