// _bleio.Service: a local GATT service built at run time.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

// Declares the service type and its port functions: construct prepares the object, characteristics
// are then added one per call with their initial value and description, and deinit ends its use.
extern const zn_obj_type_t bleio_service_type;

void common_hal_bleio_service_construct(bleio_service_obj_t *self, zn_obj_t uuid, bool is_secondary);
void common_hal_bleio_service_add_characteristic(bleio_service_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                                 zn_buffer_info_t *initial_value, const char *user_description);
void common_hal_bleio_service_deinit(bleio_service_obj_t *self);
