// _bleio.Attribute: the security-mode constants.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

extern const zn_obj_type_t bleio_attribute_type;

// Refuses a value that is none of the seven modes (invalid-argument error naming security_mode).
void common_hal_bleio_attribute_security_mode_check_valid(bleio_attribute_security_mode_t security_mode);
