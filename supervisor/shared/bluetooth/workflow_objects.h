// Static GATT objects of the Bluetooth workflow: made once, with no collected heap, and kept for
// the life of the firmware.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

// A static list with room for `capacity` items over `items`.
void workflow_static_list(zn_obj_list_t *list, zn_obj_t *items, size_t capacity);
// A UUID: a 16-bit id alone (base null) or on a 128-bit base stored least significant byte first.
void workflow_uuid(bleio_uuid_obj_t *uuid, uint16_t id, const uint8_t *base);
// A primary service over a static characteristic list.
void workflow_service(bleio_service_obj_t *service, bleio_uuid_obj_t *uuid, zn_obj_list_t *list);
// A characteristic added to a service (and the service registered again).
void workflow_characteristic(bleio_characteristic_obj_t *c, bleio_service_obj_t *service, bleio_uuid_obj_t *uuid,
                             uint8_t props, uint8_t read_perm, uint8_t write_perm, uint16_t max_length, bool fixed,
                             const uint8_t *value, size_t value_len);

// The base UUID of the workflow's serial and guard services, least significant byte first.
extern const uint8_t workflow_serial_base_uuid[16];
