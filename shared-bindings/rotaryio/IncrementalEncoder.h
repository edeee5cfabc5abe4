// rotaryio.IncrementalEncoder: counts the detents of a quadrature rotary encoder.
#pragma once

#include "ports/zephyr-vq/common-hal/rotaryio/IncrementalEncoder.h"
#include "py/obj.h"

extern const zn_obj_type_t rotaryio_incrementalencoder_type;

// Both lines as inputs with pull-up, interrupting on both edges; raises OSError on a driver error
// (leaving the encoder deinitialised).
void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin_a,
                                                      const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
zn_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, zn_int_t position);
zn_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, zn_int_t divisor);
