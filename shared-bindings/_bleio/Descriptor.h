// _bleio.Descriptor: a value attached to a characteristic.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

extern const zn_obj_type_t bleio_descriptor_type;

void common_hal_bleio_descriptor_construct(bleio_descriptor_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                           zn_obj_t uuid, bleio_attribute_security_mode_t read_perm,
                                           bleio_attribute_security_mode_t write_perm, uint16_t max_length,
                                           bool fixed_length, zn_buffer_info_t *initial_value);
size_t common_hal_bleio_descriptor_get_value(bleio_descriptor_obj_t *self, uint8_t *buf, size_t len);
void common_hal_bleio_descriptor_set_value(bleio_descriptor_obj_t *self, zn_buffer_info_t *bufinfo);
