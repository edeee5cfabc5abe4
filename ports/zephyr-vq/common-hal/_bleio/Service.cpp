// Local GATT services: the attribute array on the port heap, grown as characteristics are added and
// registered again with the host after each one; program services are retained while registered
// and removed at the end of the run.
#include <string.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/_bleio/__init__.h"
#include "supervisor/port.h"

// Turns services and characteristics into the attribute table that Zephyr's GATT server works
// from. Construction writes only the service declaration; each added characteristic takes the
// service off the host, appends its attributes and registers the whole table again. From then on
// the host calls the read, write and subscription callbacks, which work on the characteristic's
// value and its observer. The host keeps pointers into the table and the objects, so a service
// must be unregistered before its table moves or is freed. This list keeps program services alive
// meanwhile.
static bleio_service_obj_t *_retained_services;

// Attributes point at the converted value, so out has to live as long as they do; construction
// therefore passes a field of the service itself.
void bleio_uuid_to_zephyr(zn_obj_t uuid_in, bleio_zephyr_uuid_t *out) {
    bleio_uuid_obj_t *uuid = static_cast<bleio_uuid_obj_t *>(ZN_OBJ_TO_PTR(uuid_in));
    if (uuid->size == 2) {
        out->u16.uuid.type = BT_UUID_TYPE_16;
        out->u16.val = uuid->uuid16;
    } else {
        out->u128.uuid.type = BT_UUID_TYPE_128;
        memcpy(out->u128.val, uuid->uuid128, 16);
    }
}

static void *port_alloc_or_raise(size_t size) {
    void *p = port_malloc(size, false);
    if (p == nullptr) {
        m_malloc_fail(size);
    }
    return p;
}

void common_hal_bleio_service_construct(bleio_service_obj_t *self, zn_obj_t uuid, bool is_secondary) {
    self->uuid = uuid;
    self->connection = zn_const_none;
    if (gc_alloc_possible()) {
        self->characteristic_list = zn_obj_new_list(0, nullptr);
    }  // else the workflow's static service, over its own static list
    self->is_remote = false;
    self->is_secondary = is_secondary;
    self->registered = false;
    self->next_retained = nullptr;
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
    // Starts with room for 16 attributes, and grow enlarges it. The array is on the port heap, so
    // it has to be freed in deinit.
    self->attrs = static_cast<struct bt_gatt_attr *>(port_alloc_or_raise(16 * sizeof(struct bt_gatt_attr)));
    memset(self->attrs, 0, 16 * sizeof(struct bt_gatt_attr));
    // The declaration refers to zephyr_uuid inside this object. Handles are left at 0 for the host
    // to assign when the service is registered.
    self->attrs[0] = {is_secondary ? BT_UUID_GATT_SECONDARY : BT_UUID_GATT_PRIMARY, bt_gatt_attr_read_service, nullptr,
                      &self->zephyr_uuid, 0, BT_GATT_PERM_READ};
    self->attr_count = 1;
    self->attr_capacity = 16;
    // Only described here: the host learns of the service when the first characteristic is added.
    self->zephyr_service = {self->attrs, 1, nullptr};
}

// The flag makes repeated calls harmless, so callers need not know whether the host has the
// service.
static void unregister(bleio_service_obj_t *self) {
    if (self->registered) {
        bt_gatt_service_unregister(&self->zephyr_service);
        self->registered = false;
    }
}

static ssize_t bleio_char_read_cb(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                                  uint16_t offset) {
    bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(attr->user_data);
    if (c->current_value == nullptr) {
        return BT_GATT_ERR(BT_ATT_ERR_UNLIKELY);  // deinitialised while its service stays registered
    }
    // The helper handles long reads: at offset 22 of a 50-byte value, at most the remaining 28
    // bytes are returned.
    return bt_gatt_attr_read(conn, attr, buf, len, offset, c->current_value, c->current_value_len);
}

static ssize_t bleio_char_write_cb(struct bt_conn *conn, const struct bt_gatt_attr *attr, const void *buf, uint16_t len,
                                   uint16_t offset, uint8_t flags) {
    (void)flags;
    bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(attr->user_data);
    if (c->current_value == nullptr) {
        return BT_GATT_ERR(BT_ATT_ERR_UNLIKELY);
    }
    // The sum is made in 32 bits, since in 16 bits an offset of 65000 plus 1000 would wrap to 464
    // and pass.
    if (static_cast<uint32_t>(offset) + len > c->max_length) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    memcpy(c->current_value + offset, buf, len);
    if (static_cast<uint32_t>(offset) + len > c->current_value_len) {
        c->current_value_len = static_cast<uint16_t>(offset + len);
    }
    // The observer receives just the bytes of this write, not the whole stored value.
    bleio_observer_extend(c->observer, conn, static_cast<const uint8_t *>(buf), len);
    return len;
}

// Does nothing because this callback is not told which link changed; bleio_ccc_write_cb is, and
// does the work.
static void bleio_ccc_changed_cb(const struct bt_gatt_attr *attr, uint16_t value) { (void)attr, (void)value; }

// The attribute carries only the subscription record, so the characteristic is found from that
// record's place inside it. Only a packet buffer is told of the change, since it needs a link to
// send on.
static ssize_t bleio_ccc_write_cb(struct bt_conn *conn, const struct bt_gatt_attr *attr, uint16_t value) {
    bleio_characteristic_obj_t *c = CONTAINER_OF(static_cast<struct _bt_gatt_ccc *>(attr->user_data),
                                                 bleio_characteristic_obj_t, zephyr_ccc);
    if (c->observer != zn_const_none && c->observer != ZN_OBJ_NULL) {
        const zn_obj_base_t *base = static_cast<const zn_obj_base_t *>(ZN_OBJ_TO_PTR(c->observer));
        if (base->type == &bleio_packet_buffer_type) {
            bleio_packet_buffer_ccc_written(static_cast<bleio_packet_buffer_obj_t *>(ZN_OBJ_TO_PTR(c->observer)), conn,
                                            value);
        }
    }
    // The size of the value written; the host reads it as acceptance.
    return 2;
}

// An unlisted mode grants no permission at all.
static uint16_t security_to_perm(uint8_t mode, bool write) {
    switch (mode) {
        case SECURITY_MODE_OPEN: return write ? BT_GATT_PERM_WRITE : BT_GATT_PERM_READ;
        case SECURITY_MODE_ENC_NO_MITM: return write ? BT_GATT_PERM_WRITE_ENCRYPT : BT_GATT_PERM_READ_ENCRYPT;
        case SECURITY_MODE_ENC_WITH_MITM: return write ? BT_GATT_PERM_WRITE_AUTHEN : BT_GATT_PERM_READ_AUTHEN;
        case SECURITY_MODE_LESC_ENC_WITH_MITM: return write ? BT_GATT_PERM_WRITE_LESC : BT_GATT_PERM_READ_LESC;
        default: return 0;
    }
}

// A permission is given only for an operation the properties offer, so a read mode on a write-only
// characteristic has no effect.
static uint16_t bleio_security_to_zephyr_perm(uint8_t read_perm, uint8_t write_perm, uint8_t props) {
    uint16_t perm = 0;
    if (props & CHAR_PROP_READ) {
        perm |= security_to_perm(read_perm, false);
    }
    if (props & (CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE)) {
        perm |= security_to_perm(write_perm, true);
    }
    return perm;
}

// Translated flag by flag, so the two sets of constants need not share bit values.
static uint8_t gatt_props(uint8_t props) {
    uint8_t p = 0;
    p |= (props & CHAR_PROP_BROADCAST) ? BT_GATT_CHRC_BROADCAST : 0;
    p |= (props & CHAR_PROP_READ) ? BT_GATT_CHRC_READ : 0;
    p |= (props & CHAR_PROP_WRITE_NO_RESPONSE) ? BT_GATT_CHRC_WRITE_WITHOUT_RESP : 0;
    p |= (props & CHAR_PROP_WRITE) ? BT_GATT_CHRC_WRITE : 0;
    p |= (props & CHAR_PROP_NOTIFY) ? BT_GATT_CHRC_NOTIFY : 0;
    p |= (props & CHAR_PROP_INDICATE) ? BT_GATT_CHRC_INDICATE : 0;
    return p;
}

// Doubles the capacity until it suffices: 15 attributes plus 4 more need 19, so 16 becomes 32. The
// array may move, so the service must be unregistered and zephyr_service.attrs set again
// afterwards. The new part is zeroed.
static void grow(bleio_service_obj_t *self, size_t needed) {
    if (needed <= self->attr_capacity) {
        return;
    }
    size_t cap = self->attr_capacity;
    while (cap < needed) {
        cap *= 2;
    }
    void *bigger = port_realloc(self->attrs, cap * sizeof(struct bt_gatt_attr), false);
    if (bigger == nullptr) {
        m_malloc_fail(cap * sizeof(struct bt_gatt_attr));
    }
    self->attrs = static_cast<struct bt_gatt_attr *>(bigger);
    memset(self->attrs + self->attr_capacity, 0, (cap - self->attr_capacity) * sizeof(struct bt_gatt_attr));
    self->attr_capacity = cap;
}

void common_hal_bleio_service_add_characteristic(bleio_service_obj_t *self, bleio_characteristic_obj_t *c,
                                                 zn_buffer_info_t *initial_value, const char *user_description) {
    (void)initial_value;
    // Must come before grow, which may move the array the host is using.
    unregister(self);
    bool has_ccc = (c->props & (CHAR_PROP_NOTIFY | CHAR_PROP_INDICATE)) != 0;
    bool has_cud = c->user_description != nullptr && c->user_description[0] != 0;
    (void)user_description;
    // Declaration and value are always present, with one attribute more for subscriptions and one
    // for a description: two to four in all.
    grow(self, self->attr_count + 2 + has_ccc + has_cud);
    c->zephyr_chrc = {&c->zephyr_uuid.uuid, 0, gatt_props(c->props)};
    struct bt_gatt_attr *a = self->attrs + self->attr_count;
    *a++ = {BT_UUID_GATT_CHRC, bt_gatt_attr_read_chrc, nullptr, &c->zephyr_chrc, 0, BT_GATT_PERM_READ};
    // Kept as an index because a pointer would go stale when grow moves the array. The first
    // characteristic of a service has its declaration at 1 and its value at 2. The packet buffer's
    // sender finds the attribute to notify by this index.
    c->value_attr_index = static_cast<size_t>(a - self->attrs);
    *a++ = {&c->zephyr_uuid.uuid, (c->props & CHAR_PROP_READ) ? bleio_char_read_cb : nullptr,
            (c->props & (CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE)) ? bleio_char_write_cb : nullptr, c, 0,
            static_cast<uint16_t>(bleio_security_to_zephyr_perm(c->read_perm, c->write_perm, c->props) & 0x7fff)};
    if (has_ccc) {
        memset(&c->zephyr_ccc, 0, sizeof c->zephyr_ccc);
        c->zephyr_ccc.cfg_changed = bleio_ccc_changed_cb;
        c->zephyr_ccc.cfg_write = bleio_ccc_write_cb;
        // Subscribing is a way to read the value, so writing the subscription requires the same
        // link security as the read mode.
        uint16_t wperm = c->read_perm == SECURITY_MODE_ENC_WITH_MITM        ? BT_GATT_PERM_WRITE_AUTHEN
                         : c->read_perm == SECURITY_MODE_LESC_ENC_WITH_MITM ? BT_GATT_PERM_WRITE_LESC
                         : c->read_perm == SECURITY_MODE_ENC_NO_MITM        ? BT_GATT_PERM_WRITE_ENCRYPT
                                                                            : BT_GATT_PERM_WRITE;
        *a++ = {BT_UUID_GATT_CCC, bt_gatt_attr_read_ccc, bt_gatt_attr_write_ccc, &c->zephyr_ccc, 0,
                static_cast<uint16_t>(BT_GATT_PERM_READ | wperm)};
    }
    if (has_cud) {
        *a++ = {BT_UUID_GATT_CUD, bt_gatt_attr_read_cud, nullptr, c->user_description, 0, BT_GATT_PERM_READ};
    }
    self->attr_count = static_cast<size_t>(a - self->attrs);
    zn_obj_list_append(self->characteristic_list, ZN_OBJ_FROM_PTR(c));
    self->zephyr_service.attrs = self->attrs;
    self->zephyr_service.attr_count = self->attr_count;
    int err = bt_gatt_service_register(&self->zephyr_service);
    if (err != 0) {
        bleio_raise_zephyr_error(err);
    }
    self->registered = true;
    // Only a service on the collected heap is linked: the host's pointers are invisible to the
    // collector, which could otherwise free the object while it is registered.
    if (gc_nbytes(self) > 0 && self->next_retained == nullptr && _retained_services != self) {
        self->next_retained = _retained_services;
        _retained_services = self;
    }
}

static void unlink_retained(bleio_service_obj_t *self) {
    for (bleio_service_obj_t **p = &_retained_services; *p != nullptr; p = &(*p)->next_retained) {
        if (*p == self) {
            *p = self->next_retained;
            self->next_retained = nullptr;
            return;
        }
    }
}

void common_hal_bleio_service_deinit(bleio_service_obj_t *self) {
    // Only a registered service can hold retired buffers; it is also a collection root then, so
    // its characteristics are alive here (a finaliser never walks a half-swept list).
    bool was_registered = self->registered;
    // The host must let go before the attribute array is freed below.
    unregister(self);
    unlink_retained(self);
    if (was_registered) {
        size_t len;
        zn_obj_t *items;
        zn_obj_list_get(self->characteristic_list, &len, &items);
        for (size_t i = 0; i < len; i++) {
            bleio_characteristic_release_retired(static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(items[i])));
        }
    }
    // The pointer is null after the first deinit, so a repeated call does not free the array
    // twice.
    if (self->attrs != nullptr) {
        port_free(self->attrs);
    }
    self->attrs = nullptr;
    self->attr_count = 0;
    self->attr_capacity = 0;
}

void bleio_service_unregister_retained(void) {
    // Deinit at the end of each pass unlinks the service, which moves the head on.
    while (_retained_services != nullptr) {
        bleio_service_obj_t *s = _retained_services;
        unregister(s);  // the host lets go of the records before they are freed
        size_t len;
        zn_obj_t *items;
        zn_obj_list_get(s->characteristic_list, &len, &items);
        for (size_t i = 0; i < len; i++) {
            bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(items[i]));
            common_hal_bleio_characteristic_deinit(c);
            // Released here because the service deinit below finds registered already false and
            // skips that step.
            bleio_characteristic_release_retired(c);
        }
        common_hal_bleio_service_deinit(s);
    }
}

// One root is enough: the other services are reached through next_retained, and their
// characteristics through the lists they hold.
void bleio_service_gc_collect(void) { gc_collect_root(reinterpret_cast<void **>(&_retained_services), 1); }
