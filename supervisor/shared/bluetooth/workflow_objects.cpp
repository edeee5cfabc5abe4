// The workflow's static GATT objects.
#include "supervisor/shared/bluetooth/workflow_objects.h"

#include <string.h>

#include "py/objlist.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/_bleio/UUID.h"

// Prepares Bluetooth objects in storage the caller owns, setting by hand the type pointer and then
// running the usual constructor. A list starts empty over the caller's array, a service is built
// around that list, and characteristics are then added to the service. The storage must outlive
// the service.
void workflow_static_list(zn_obj_list_t *list, zn_obj_t *items, size_t capacity) {
    list->base.type = &zn_type_list;
    list->alloc = capacity;
    list->len = 0;
    list->items = items;
}

void workflow_uuid(bleio_uuid_obj_t *uuid, uint16_t id, const uint8_t *base) {
    uuid->base.type = &bleio_uuid_type;
    common_hal_bleio_uuid_construct(uuid, id, base);
}

void workflow_service(bleio_service_obj_t *service, bleio_uuid_obj_t *uuid, zn_obj_list_t *list) {
    service->base.type = &bleio_service_type;
    // Attached before the constructor runs, so the service has its list from the start.
    service->characteristic_list = ZN_OBJ_FROM_PTR(list);
    common_hal_bleio_service_construct(service, ZN_OBJ_FROM_PTR(uuid), false);
}

void workflow_characteristic(bleio_characteristic_obj_t *c, bleio_service_obj_t *service, bleio_uuid_obj_t *uuid,
                             uint8_t props, uint8_t read_perm, uint8_t write_perm, uint16_t max_length, bool fixed,
                             const uint8_t *value, size_t value_len) {
    c->base.type = &bleio_characteristic_type;
    // This descriptor lives on the stack and is valid only during the call below. The cast drops
    // const only to fit the descriptor's field.
    zn_buffer_info_t initial = {const_cast<uint8_t *>(value), value_len, 'B'};
    common_hal_bleio_characteristic_construct(c, service, 0, ZN_OBJ_FROM_PTR(uuid), props,
                                              static_cast<bleio_attribute_security_mode_t>(read_perm),
                                              static_cast<bleio_attribute_security_mode_t>(write_perm), max_length,
                                              fixed, &initial, nullptr);
}
