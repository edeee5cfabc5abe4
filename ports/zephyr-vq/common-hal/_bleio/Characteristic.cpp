// Local characteristics (value buffer on the port heap, notify on change) and descriptors.
#include <string.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/Descriptor.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/_bleio/UUID.h"
#include "supervisor/port.h"

// Local values live in a port-heap buffer that reads copy from and writes replace, while
// operations on a remote service go through the GATT client by handle. Construction fills the
// buffer, then either lists the characteristic on its remote service or registers it with the
// local one and adds a descriptor for the description text. A local write also notifies
// subscribers when the property is set and the service is registered. Deinit splits teardown in
// two: with the service still registered, storage is parked until
// bleio_characteristic_release_retired runs after the host has let go. Descriptors follow the same
// local or remote split through their characteristic's service.
void common_hal_bleio_characteristic_construct(bleio_characteristic_obj_t *self, bleio_service_obj_t *service,
                                               uint16_t handle, zn_obj_t uuid, uint8_t props,
                                               bleio_attribute_security_mode_t read_perm,
                                               bleio_attribute_security_mode_t write_perm, uint16_t max_length,
                                               bool fixed_length, zn_buffer_info_t *initial_value,
                                               const char *user_description) {
    self->service = service;
    self->uuid = uuid;
    self->observer = zn_const_none;
    self->handle = handle;
    self->props = props;
    self->read_perm = read_perm;
    self->write_perm = write_perm;
    self->max_length = max_length;
    self->fixed_length = fixed_length;
    self->deinited = false;
    // The workflow's static characteristics are made with no collected heap and have no descriptors.
    self->descriptor_list = gc_alloc_possible() ? zn_obj_new_list(0, nullptr) : ZN_OBJ_NULL;
    self->user_description = nullptr;
    self->retired_value = nullptr;
    // At least one byte is requested, so a max_length of 0 still gives a real pointer and null can
    // mean a failed allocation here and a deinited characteristic later.
    self->current_value = static_cast<uint8_t *>(port_malloc(max_length > 0 ? max_length : 1, false));
    if (self->current_value == nullptr) {
        m_malloc_fail(max_length);
    }
    memset(self->current_value, 0, max_length > 0 ? max_length : 1);
    self->current_value_alloc = max_length;
    // An initial value longer than max_length is cut: 25 bytes with a max_length of 20 store the
    // first 20. A shorter one leaves the zeros from the memset behind it.
    size_t n = initial_value->len < max_length ? initial_value->len : max_length;
    memcpy(self->current_value, initial_value->buf, n);
    self->current_value_len = static_cast<uint16_t>(n);
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
    // A remote characteristic already exists in the peer's table, so it is just recorded in the
    // service's list; the description copy and the local registration below do not apply to it.
    if (service->is_remote) {
        zn_obj_list_append(service->characteristic_list, ZN_OBJ_FROM_PTR(self));
        return;
    }
    size_t dlen = user_description != nullptr ? strlen(user_description) : 0;
    if (dlen > 0) {
        // The host reads the text for as long as the service is registered: a port-heap copy.
        self->user_description = static_cast<char *>(port_malloc(dlen + 1, false));
        if (self->user_description == nullptr) {
            m_malloc_fail(dlen + 1);
        }
        // The extra byte carries the terminator, because the host side gets a bare pointer without
        // a length.
        memcpy(self->user_description, user_description, dlen + 1);
    }
    common_hal_bleio_service_add_characteristic(service, self, initial_value, user_description);
    if (dlen > 0) {
        // 0x2901 is the standard Characteristic User Description UUID. This object makes the text
        // visible in descriptor_list; its constructor makes its own copy of dlen bytes without the
        // terminator, so the caller's string is not kept by it.
        bleio_descriptor_obj_t *d = zn_obj_malloc<bleio_descriptor_obj_t>(&bleio_descriptor_type);
        zn_buffer_info_t text = {const_cast<char *>(user_description), dlen, 'B'};
        common_hal_bleio_descriptor_construct(d, self, ZN_OBJ_FROM_PTR(bleio_uuid_new(0x2901, nullptr)),
                                              SECURITY_MODE_OPEN, SECURITY_MODE_OPEN, static_cast<uint16_t>(dlen), false,
                                              &text);
        common_hal_bleio_characteristic_add_descriptor(self, d);
    }
}

bool common_hal_bleio_characteristic_deinited(bleio_characteristic_obj_t *self) { return self->deinited; }

// Marks the object dead and gives up its value buffer; a second call returns at once. The pointer
// is cleared before the buffer is freed or parked, so later callbacks find null instead of old
// storage.
void common_hal_bleio_characteristic_deinit(bleio_characteristic_obj_t *self) {
    if (self->deinited) {
        return;
    }
    // Its service leaves the host first when it is being torn down; while it stays registered the
    // attribute callbacks see the null buffer and answer with an error.
    uint8_t *value = self->current_value;
    self->current_value = nullptr;
    self->current_value_len = 0;
    self->current_value_alloc = 0;
    self->deinited = true;
    if (self->service != nullptr && self->service->registered) {
        self->retired_value = value;  // an attribute callback may be reading it right now
    } else {
        // No registered service can reach the buffer, so it is freed at once. The release call
        // then frees the description too, which it does because deinited is already set.
        port_free(value);
        bleio_characteristic_release_retired(self);
    }
}

// After its service left the host: the storage the host could still reach.
void bleio_characteristic_release_retired(bleio_characteristic_obj_t *self) {
    if (self->retired_value != nullptr) {
        port_free(self->retired_value);
        self->retired_value = nullptr;
    }
    // The description goes only with a deinited characteristic. A live one keeps its text even
    // after its service has left the host.
    if (self->deinited && self->user_description != nullptr) {
        port_free(self->user_description);
        self->user_description = nullptr;
    }
}

// Returns the number of bytes copied, which is the smaller of the stored length and len: a 5-byte
// value read into a 3-byte buffer gives 3. After deinit the stored length is 0, so a local read
// returns 0.
size_t common_hal_bleio_characteristic_get_value(bleio_characteristic_obj_t *self, uint8_t *buf, size_t len) {
    if (self->service != nullptr && self->service->is_remote) {
        return bleio_gattc_read(self->service, self->handle, buf, len);
    }
    size_t n = self->current_value_len < len ? self->current_value_len : len;
    memcpy(buf, self->current_value, n);
    return n;
}

void common_hal_bleio_characteristic_set_value(bleio_characteristic_obj_t *self, zn_buffer_info_t *bufinfo) {
    if (self->service != nullptr && self->service->is_remote) {
        // The last argument picks a write without response whenever the peer's characteristic
        // offers that property; otherwise the write is an acknowledged one.
        bleio_gattc_write(self->service, self->handle, static_cast<const uint8_t *>(bufinfo->buf), bufinfo->len,
                          (self->props & CHAR_PROP_WRITE_NO_RESPONSE) != 0);
        return;
    }
    // Input beyond max_length is dropped without an error. The stored length follows the new
    // value, so a shorter write shrinks what later reads return.
    size_t n = bufinfo->len < self->max_length ? bufinfo->len : self->max_length;
    memcpy(self->current_value, bufinfo->buf, n);
    self->current_value_len = static_cast<uint16_t>(n);
    if ((self->props & CHAR_PROP_NOTIFY) && self->service != nullptr && self->service->registered) {
        // The zeroed fields matter: with no UUID given, the host takes params.attr as the
        // attribute to notify, and no completion callback is set.
        struct bt_gatt_notify_params params = {};
        params.attr = &self->service->attrs[self->value_attr_index];
        params.data = self->current_value;
        params.len = static_cast<uint16_t>(n);
        // A null connection makes the host notify every subscribed peer. The return value is
        // ignored, so a failed notification does not undo the stored value.
        bt_gatt_notify_cb(nullptr, &params);
    }
}

void common_hal_bleio_characteristic_add_descriptor(bleio_characteristic_obj_t *self, bleio_descriptor_obj_t *descriptor) {
    // Covers characteristics constructed before the collected heap existed, whose list was left
    // null.
    if (self->descriptor_list == ZN_OBJ_NULL) {
        self->descriptor_list = zn_obj_new_list(0, nullptr);
    }
    zn_obj_list_append(self->descriptor_list, ZN_OBJ_FROM_PTR(descriptor));
}

void bleio_characteristic_set_observer(bleio_characteristic_obj_t *self, zn_obj_t observer) { self->observer = observer; }

void bleio_characteristic_clear_observer(bleio_characteristic_obj_t *self) { self->observer = zn_const_none; }

// The peer's service of a remote descriptor, or null for a local one.
static bleio_service_obj_t *bleio_descriptor_remote_service(bleio_descriptor_obj_t *self) {
    // The owning characteristic may be absent as either a null object or None; both make the
    // descriptor count as local.
    if (self->characteristic == ZN_OBJ_NULL || self->characteristic == zn_const_none) {
        return nullptr;
    }
    bleio_service_obj_t *s = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(self->characteristic))->service;
    return s != nullptr && s->is_remote ? s : nullptr;
}

void common_hal_bleio_descriptor_construct(bleio_descriptor_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                           zn_obj_t uuid, bleio_attribute_security_mode_t read_perm,
                                           bleio_attribute_security_mode_t write_perm, uint16_t max_length,
                                           bool fixed_length, zn_buffer_info_t *initial_value) {
    self->uuid = uuid;
    // Remote reads and writes address the peer by this handle, and 0 is not a valid ATT handle, so
    // it must be filled in before either is used on a remote descriptor.
    self->handle = 0;
    self->read_perm = read_perm;
    self->write_perm = write_perm;
    self->max_length = max_length;
    self->fixed_length = fixed_length;
    self->characteristic = ZN_OBJ_FROM_PTR(characteristic);
    // Unlike a characteristic's value, this buffer comes from m_malloc and not the port heap. It
    // too has at least one byte.
    self->value = static_cast<uint8_t *>(m_malloc(max_length > 0 ? max_length : 1));
    size_t n = initial_value->len < max_length ? initial_value->len : max_length;
    memcpy(self->value, initial_value->buf, n);
    self->value_length = static_cast<uint16_t>(n);
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
}

size_t common_hal_bleio_descriptor_get_value(bleio_descriptor_obj_t *self, uint8_t *buf, size_t len) {
    bleio_service_obj_t *remote = bleio_descriptor_remote_service(self);
    if (remote != nullptr) {
        return bleio_gattc_read(remote, self->handle, buf, len);
    }
    size_t n = self->value_length < len ? self->value_length : len;
    memcpy(buf, self->value, n);
    return n;
}

void common_hal_bleio_descriptor_set_value(bleio_descriptor_obj_t *self, zn_buffer_info_t *bufinfo) {
    bleio_service_obj_t *remote = bleio_descriptor_remote_service(self);
    if (remote != nullptr) {
        // Passing false requests the acknowledged form of the write, whatever the characteristic's
        // own properties say.
        bleio_gattc_write(remote, self->handle, static_cast<const uint8_t *>(bufinfo->buf), bufinfo->len, false);
        return;
    }
    size_t n = bufinfo->len < self->max_length ? bufinfo->len : self->max_length;
    memcpy(self->value, bufinfo->buf, n);
    self->value_length = static_cast<uint16_t>(n);
}
