// _bleio.Characteristic: a value in a service, with properties and permissions.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

// Declares the life cycle of a characteristic: construct it, move its value in and out, attach
// descriptors and an observer, then deinit it. The Python binding asks the deinited function
// before it uses an object.
extern const zn_obj_type_t bleio_characteristic_type;

// The Python binding passes 0 as handle and a null user_description when none was given, so both
// must be accepted.
void common_hal_bleio_characteristic_construct(bleio_characteristic_obj_t *self, bleio_service_obj_t *service,
                                               uint16_t handle, zn_obj_t uuid, uint8_t props,
                                               bleio_attribute_security_mode_t read_perm,
                                               bleio_attribute_security_mode_t write_perm, uint16_t max_length,
                                               bool fixed_length, zn_buffer_info_t *initial_value,
                                               const char *user_description);
void common_hal_bleio_characteristic_set_value(bleio_characteristic_obj_t *self, zn_buffer_info_t *bufinfo);
// The binding treats the result as the count of valid bytes in buf, so it must not exceed len.
size_t common_hal_bleio_characteristic_get_value(bleio_characteristic_obj_t *self, uint8_t *buf, size_t len);
void common_hal_bleio_characteristic_add_descriptor(bleio_characteristic_obj_t *self, bleio_descriptor_obj_t *descriptor);
void common_hal_bleio_characteristic_deinit(bleio_characteristic_obj_t *self);
bool common_hal_bleio_characteristic_deinited(bleio_characteristic_obj_t *self);
void bleio_characteristic_set_observer(bleio_characteristic_obj_t *self, zn_obj_t observer);
void bleio_characteristic_clear_observer(bleio_characteristic_obj_t *self);
