// Argument checks shared by Characteristic.add_to_service and Descriptor.add_to_characteristic.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

typedef struct {
    bleio_attribute_security_mode_t read_perm, write_perm;
    uint16_t max_length;
    zn_buffer_info_t initial_value;
} bleio_value_args_t;

// Security modes, max_length >= 0 and the initial value (a default one when None; its length
// equal to max_length when fixed, else at most max_length).
void bleio_value_args_check(bleio_value_args_t *v, zn_obj_t read_perm, zn_obj_t write_perm, zn_int_t max_length,
                            bool fixed_length, zn_obj_t initial_value);
