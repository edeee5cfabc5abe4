// The GATT client: discovery of a peer's services, characteristics and descriptors, reads,
// writes and subscriptions, over requests answered on the receive work queue while the main
// thread waits running background callbacks. Subscriptions are kept per link in a table that is a
// collection root and is emptied at the end of every program run, so no notification reaches an
// object of a finished run.
#include <errno.h>
#include <string.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/Connection.h"
#include "shared-bindings/_bleio/Descriptor.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/_bleio/UUID.h"
#include "shared-bindings/_bleio/__init__.h"

namespace {

// Turns a peer's attribute table into service, characteristic and descriptor objects, then reads,
// writes and subscribes through the handles they carry. Discovery steps, reads and acknowledged
// writes go through request(), which waits for on_rsp to fill the one shared ctx. A second request
// must therefore not start before the first has ended, and a response must be used or copied
// before the next one overwrites it. Discovery comes first, as it creates the remote objects and
// installs on_notify, which passes values to the observers of the characteristics entered in
// subscriptions.
struct request_ctx {
    volatile bool done;
    volatile bool dropped;
    uint8_t rsp[BT_ATT_MTU_MAX];
    volatile size_t len;
};
request_ctx ctx;

// One subscribed characteristic on one link. A slot is free while characteristic is ZN_OBJ_NULL.
// Link and value handle are matched together, because two peers may use the same handle number.
struct subscription {
    struct bt_conn *conn;
    zn_obj_t characteristic;
    uint16_t value_handle;
};
subscription subscriptions[8];

void on_rsp(struct bt_conn *conn, const uint8_t *rsp, size_t len, void *user_data) {
    (void)conn, (void)user_data;
    // A null response is taken as a lost link. done is still set below, so that request() stops
    // waiting and raises.
    if (rsp == nullptr) {
        ctx.dropped = true;
    } else {
        size_t n = len < sizeof ctx.rsp ? len : sizeof ctx.rsp;
        memcpy(ctx.rsp, rsp, n);
        ctx.len = n;
    }
    // Set last: request() reads dropped, len and the bytes as soon as it sees done.
    ctx.done = true;
}

void on_notify(struct bt_conn *conn, uint16_t handle, const uint8_t *data, size_t len) {
    for (subscription &s : subscriptions) {
        if (s.conn == conn && s.value_handle == handle && s.characteristic != ZN_OBJ_NULL) {
            bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(s.characteristic));
            bleio_observer_extend(c->observer, conn, data, len);
        }
    }
}

ZN_NORETURN void not_connected(void) { zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Not connected")); }

struct bt_conn *link_of(bleio_connection_obj_t *connection) {
    if (connection == nullptr || connection->connection == nullptr || connection->connection->conn == nullptr ||
        !common_hal_bleio_connection_get_connected(connection)) {
        not_connected();
    }
    return connection->connection->conn;
}

struct bt_conn *link_of_service(bleio_service_obj_t *service) {
    if (service == nullptr || service->connection == zn_const_none || service->connection == ZN_OBJ_NULL) {
        not_connected();
    }
    return link_of(static_cast<bleio_connection_obj_t *>(ZN_OBJ_TO_PTR(service->connection)));
}

// Sends a request and waits for its response; the response length (0 after Ctrl-C).
size_t request(struct bt_conn *conn, const uint8_t *pdu, size_t len) {
    // Cleared before the send, because the response may arrive before bt_att_request has returned;
    // clearing later could wipe out a done already set and leave the loop waiting.
    ctx.done = false;
    ctx.dropped = false;
    int err = bt_att_request(conn, pdu, len, on_rsp, nullptr);
    if (err == -ENOTCONN) {
        not_connected();
    }
    if (err != 0) {
        bleio_raise_zephyr_error(err);
    }
    while (!ctx.done && !zn_hal_is_interrupted()) {
        bleio_wait_step();
    }
    if (!ctx.done) {
        return 0;
    }
    if (ctx.dropped) {
        not_connected();
    }
    return ctx.len;
}

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A discovery request over [start, end]; the response length, or 0 when nothing (more) is found.
size_t discover(struct bt_conn *conn, uint8_t op, uint16_t start, uint16_t end, int type) {
    // A negative type means the request has no type field, so only the first 5 bytes are sent. Op
    // 0x08 over 0x0011 to 0x0020 for type 0x2803 gives 08 11 00 20 00 03 28.
    uint8_t pdu[7] = {op, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(end),
                      static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    size_t n = request(conn, pdu, type < 0 ? 5 : 7);
    // A matching response has the request's opcode plus one, so 0x10 is answered by 0x11. The
    // length is tested first, as request() gives 0 after Ctrl-C and ctx.rsp may then hold older
    // bytes.
    if (n < 2 || ctx.rsp[0] != op + 1) {
        return 0;  // an error response (attribute not found ends the walk) or a malformed one
    }
    return n;
}

// Walks a discovery over [start, end]: each entry of each response goes to f(entry, size), which
// returns the entry's handle; the walk goes on after the last one. item_size(rsp) gives the entry
// size of a response (0: not a response of this walk).
template <typename S, typename F>
void walk(struct bt_conn *conn, uint8_t op, uint32_t start, uint16_t end, int type, S item_size, F f) {
    // start is 32 bits wide so that the walk can end at the top of the handle range: after a last
    // handle of 0xffff it becomes 0x10000, where 16 bits would wrap to 0 and begin again.
    while (start <= end) {
        size_t n = discover(conn, op, static_cast<uint16_t>(start), end, type);
        size_t item = n >= 2 ? item_size(ctx.rsp) : 0;
        if (item == 0 || n < 2 + item) {
            return;
        }
        uint8_t rsp[BT_ATT_MTU_MAX];
        memcpy(rsp, ctx.rsp, n);  // f may make further requests
        uint16_t last = 0;
        for (size_t i = 2; i + item <= n; i += item) {
            last = f(rsp + i, item);
        }
        // The peer must move forward: a last handle below start would make the next request cover
        // the same or an earlier range, and the walk might not end.
        if (last < start) {
            return;
        }
        start = last + 1u;
    }
}

// n is 2 or 16, given the item sizes the walks accept. A 128-bit UUID arrives lowest byte first,
// so its 16-bit part is in bytes 12 and 13.
zn_obj_t uuid_from(const uint8_t *p, size_t n) {
    return ZN_OBJ_FROM_PTR(n == 2 ? bleio_uuid_new(get16(p), nullptr) : bleio_uuid_new(get16(p + 12), p));
}

// The peer's property bits are ordered differently from CHAR_PROP_*, so they are mapped one by
// one. 0x12 (read and notify) becomes 8 | 4 = 12; bits 0x40 and 0x80 have no counterpart and are
// dropped.
uint8_t props_from_gatt(uint8_t p) {
    uint8_t props = 0;
    props |= (p & 0x01) ? CHAR_PROP_BROADCAST : 0;
    props |= (p & 0x02) ? CHAR_PROP_READ : 0;
    props |= (p & 0x04) ? CHAR_PROP_WRITE_NO_RESPONSE : 0;
    props |= (p & 0x08) ? CHAR_PROP_WRITE : 0;
    props |= (p & 0x10) ? CHAR_PROP_NOTIFY : 0;
    props |= (p & 0x20) ? CHAR_PROP_INDICATE : 0;
    return props;
}

bleio_service_obj_t *new_remote_service(zn_obj_t connection, zn_obj_t uuid, uint16_t start, uint16_t end) {
    bleio_service_obj_t *s = zn_obj_malloc<bleio_service_obj_t>(&bleio_service_type);
    s->uuid = uuid;
    s->connection = connection;
    s->characteristic_list = zn_obj_new_list(0, nullptr);
    s->start_handle = start;
    s->end_handle = end;
    s->is_remote = true;
    s->is_secondary = false;
    s->attrs = nullptr;
    s->attr_count = s->attr_capacity = 0;
    s->registered = false;
    s->next_retained = nullptr;
    return s;
}

bleio_characteristic_obj_t *new_remote_characteristic(bleio_service_obj_t *service, zn_obj_t uuid, uint16_t decl,
                                                      uint16_t value, uint8_t gatt_props) {
    bleio_characteristic_obj_t *c = zn_obj_malloc<bleio_characteristic_obj_t>(&bleio_characteristic_type);
    // Clears what follows base, so the type set by the allocation survives. Zero has a meaning
    // later: a cccd_handle still 0 after discovery makes set_cccd raise.
    memset(reinterpret_cast<uint8_t *>(c) + sizeof c->base, 0, sizeof *c - sizeof c->base);
    c->service = service;
    c->uuid = uuid;
    c->observer = zn_const_none;
    c->def_handle = decl;
    c->handle = value;
    c->props = props_from_gatt(gatt_props);
    c->read_perm = c->write_perm = SECURITY_MODE_OPEN;
    c->max_length = 20;
    c->descriptor_list = zn_obj_new_list(0, nullptr);
    return c;
}

void discover_descriptors(struct bt_conn *conn, bleio_characteristic_obj_t *c, uint16_t end) {
    auto size = [](const uint8_t *rsp) -> size_t { return rsp[1] == 1 ? 4 : rsp[1] == 2 ? 18 : 0; };
    walk(conn, 0x04, c->handle + 1u, end, -1, size, [&](const uint8_t *e, size_t item) {
        uint16_t handle = get16(e);
        // A 128-bit UUID gives id 0 and matches none of the three special handles below; its
        // descriptor object is made all the same.
        uint16_t id = item == 4 ? get16(e + 2) : 0;
        if (id == 0x2902) {
            c->cccd_handle = handle;
        } else if (id == 0x2903) {
            c->sccd_handle = handle;
        } else if (id == 0x2901) {
            c->user_desc_handle = handle;
        }
        bleio_descriptor_obj_t *d = zn_obj_malloc<bleio_descriptor_obj_t>(&bleio_descriptor_type);
        static const uint8_t zeros[20] = {0};
        zn_buffer_info_t none = {const_cast<uint8_t *>(zeros), 0, 'B'};
        common_hal_bleio_descriptor_construct(d, c, uuid_from(e + 2, item - 2), SECURITY_MODE_OPEN, SECURITY_MODE_OPEN,
                                              20, false, &none);
        d->handle = handle;
        zn_obj_list_append(c->descriptor_list, ZN_OBJ_FROM_PTR(d));
        return handle;
    });
}

void discover_characteristics(struct bt_conn *conn, bleio_service_obj_t *s) {
    auto size = [](const uint8_t *rsp) -> size_t { return rsp[1] == 7 || rsp[1] == 21 ? rsp[1] : 0; };
    // Starts one past the service's own declaration. An entry is declaration handle (2 bytes),
    // properties (1), value handle (2) and UUID (2 or 16), hence the sizes 7 and 21.
    walk(conn, 0x08, s->start_handle + 1u, s->end_handle, 0x2803, size, [&](const uint8_t *e, size_t item) {
        uint16_t decl = get16(e);
        bleio_characteristic_obj_t *c = new_remote_characteristic(s, uuid_from(e + 5, item - 5), decl, get16(e + 3), e[2]);
        zn_obj_list_append(s->characteristic_list, ZN_OBJ_FROM_PTR(c));
        return decl;
    });
    size_t len;
    zn_obj_t *items;
    zn_obj_list_get(s->characteristic_list, &len, &items);
    for (size_t k = 0; k < len && k < 16; k++) {
        bleio_characteristic_obj_t *c = static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(items[k]));
        // Descriptors lie between a characteristic's value and the next declaration, so this waits
        // until the walk above has found the declarations. With a value at 0x0011 and the next
        // declaration at 0x0014, end is 0x0013 and handles 0x0012 to 0x0013 are searched.
        uint16_t end = s->end_handle;
        if (k + 1 < len) {
            end = static_cast<uint16_t>(static_cast<bleio_characteristic_obj_t *>(ZN_OBJ_TO_PTR(items[k + 1]))->def_handle - 1);
        }
        if (c->handle < end) {
            discover_descriptors(conn, c, end);
            zn_obj_list_get(s->characteristic_list, &len, &items);  // the list may have moved
        }
    }
}

// Calls f(item) for each item of an iterable until f returns true; whether one did.
template <typename F>
bool any_item(zn_obj_t iterable_in, F f) {
    zn_obj_t iterable = zn_getiter(iterable_in, nullptr);
    for (zn_obj_t item; (item = zn_iternext(iterable)) != ZN_OBJ_NULL;) {
        if (f(item)) {
            return true;
        }
    }
    return false;
}

bool wanted(zn_obj_t uuid, zn_obj_t whitelist) {
    return whitelist == zn_const_none || any_item(whitelist, [&](zn_obj_t item) { return zn_obj_equal(item, uuid); });
}

}  // namespace

zn_obj_t common_hal_bleio_connection_discover_remote_services(bleio_connection_obj_t *self, zn_obj_t whitelist) {
    struct bt_conn *conn = link_of(self);
    if (whitelist != zn_const_none) {
        // Checks the item types before a request is sent. The lambda is false for an item that
        // passes, so any_item goes on to the next; a wrong type raises.
        any_item(whitelist, [](zn_obj_t item) { return zn_arg_validate_type(item, &bleio_uuid_type, ZN_QSTR_uuid) == ZN_OBJ_NULL; });
    }
    bt_att_set_notify_func(on_notify);
    zn_obj_t result = zn_obj_new_list(0, nullptr);
    auto size = [](const uint8_t *rsp) -> size_t { return rsp[1] == 6 || rsp[1] == 20 ? rsp[1] : 0; };
    walk(conn, 0x10, 1, 0xffff, 0x2800, size, [&](const uint8_t *e, size_t item) {
        uint16_t end = get16(e + 2);
        zn_obj_t uuid = uuid_from(e + 4, item - 4);
        if (wanted(uuid, whitelist)) {
            zn_obj_list_append(result, ZN_OBJ_FROM_PTR(new_remote_service(ZN_OBJ_FROM_PTR(self), uuid, get16(e), end)));
        }
        // The end of the service's group, also for a service the whitelist leaves out, so that the
        // next request begins after it.
        return end;
    });
    size_t len;
    zn_obj_t *items;
    zn_obj_list_get(result, &len, &items);
    for (size_t i = 0; i < len; i++) {
        bleio_service_obj_t *s = static_cast<bleio_service_obj_t *>(ZN_OBJ_TO_PTR(items[i]));
        if (s->start_handle < s->end_handle) {
            discover_characteristics(conn, s);
        }
        zn_obj_list_get(result, &len, &items);
    }
    return zn_obj_new_tuple(len, items);
}

// Sends one read request and does not fetch the rest of a long value: the result is cut to what
// the response holds and to len. It is 0 for an empty value and also when Ctrl-C ended the wait.
size_t bleio_gattc_read(bleio_service_obj_t *service, uint16_t handle, uint8_t *buf, size_t len) {
    struct bt_conn *conn = link_of_service(service);
    uint8_t pdu[3] = {0x0a, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
    size_t n = request(conn, pdu, sizeof pdu);
    if (n == 0) {
        return 0;
    }
    if (ctx.rsp[0] != 0x0b) {
        bleio_raise_zephyr_error(-EIO);  // the peer refused (an ATT error response)
    }
    size_t got = n - 1 < len ? n - 1 : len;
    memcpy(buf, ctx.rsp + 1, got);
    return got;
}

void bleio_gattc_write(bleio_service_obj_t *service, uint16_t handle, const uint8_t *data, size_t len,
                       bool without_response) {
    struct bt_conn *conn = link_of_service(service);
    uint8_t pdu[BT_ATT_MTU_MAX];
    // Opcode and handle take 3 bytes of the MTU, so with an MTU of 23 a value is cut to 20 bytes.
    size_t room = bt_gatt_get_mtu(conn) - 3u;
    if (len > room || len > sizeof pdu - 3) {
        len = room < sizeof pdu - 3 ? room : sizeof pdu - 3;
    }
    pdu[0] = without_response ? 0x52 : 0x12;
    pdu[1] = static_cast<uint8_t>(handle);
    pdu[2] = static_cast<uint8_t>(handle >> 8);
    memcpy(pdu + 3, data, len);
    if (without_response) {
        int err = bt_att_command(conn, pdu, len + 3);
        if (err != 0) {
            bleio_raise_zephyr_error(err);
        }
        return;
    }
    size_t n = request(conn, pdu, len + 3);
    if (n != 0 && ctx.rsp[0] != 0x13) {
        bleio_raise_zephyr_error(-EIO);
    }
}

void common_hal_bleio_characteristic_set_cccd(bleio_characteristic_obj_t *self, bool notify, bool indicate) {
    if (self->service == nullptr || !self->service->is_remote) {
        return;
    }
    struct bt_conn *conn = link_of_service(self->service);
    if (!notify && !indicate) {
        return;
    }
    if (self->cccd_handle == 0) {
        zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("No CCCD for this Characteristic"));
    }
    subscription *slot = nullptr;
    for (subscription &s : subscriptions) {
        // Slots fill from the front and are emptied together, so an entry for this link and handle
        // is met before the first free slot and is reused, not doubled.
        if (s.characteristic == ZN_OBJ_NULL || (s.conn == conn && s.value_handle == self->handle)) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        zn_raise_msg(&zn_type_MemoryError, nullptr);
    }
    // Sent low byte first: 1 asks for notifications, 2 for indications. If both are wanted, notify
    // wins and 01 00 is written.
    uint8_t value[2] = {static_cast<uint8_t>(notify ? 1 : 2), 0};
    bleio_gattc_write(self->service, self->cccd_handle, value, 2, false);
    // Filled after the write, so a refusal, which raises, leaves the table as it was. The slot is
    // looked up before it, so a full table raises before the peer's setting is changed.
    slot->conn = conn;
    slot->value_handle = self->handle;
    slot->characteristic = ZN_OBJ_FROM_PTR(self);
}

// Nothing is sent to the peers: one that goes on notifying matches no slot in on_notify, and its
// values are dropped.
void bleio_gattc_user_reset(void) {
    for (subscription &s : subscriptions) {
        s = {nullptr, ZN_OBJ_NULL, 0};
    }
}

void bleio_gattc_gc_collect(void) {
    for (subscription &s : subscriptions) {
        // The table may hold the last reference to a characteristic; unless it is marked here, a
        // collection could free an object that on_notify still uses.
        gc_collect_root(reinterpret_cast<void **>(&s.characteristic), 1);
    }
}
