// The link table (five slots), the host's connection, security and pairing events, MTU exchange,
// pairing, central connections and bonds.
#include <errno.h>
#include <math.h>
#include <string.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/Connection.h"
#include "shared-bindings/_bleio/__init__.h"

// Host events and main-thread calls meet in a fixed table of link slots, where a slot is in use
// while its conn is non-null and holds one reference to it. The connected callback claims a slot,
// starts the MTU exchange and schedules background work; the security and pairing callbacks write
// the slot's status; the disconnected callback detaches the connection object and frees the slot.
// Pairing and connecting start an operation and then poll with bleio_wait_step until the state
// changes. The adapter's connection_objs caches the tuple of connections, so code that changes the
// set of links resets it to null.
extern void supervisor_bluetooth_background(void) __attribute__((weak));
// Weak symbols have a null address when no definition is linked in, so callers test them before
// the call.
extern void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self) __attribute__((weak));
extern void bleio_connection_discovery_abort(void) __attribute__((weak));

bleio_connection_internal_t bleio_connections[BLEIO_TOTAL_CONNECTION_COUNT];
// The host keeps using the parameter struct until the exchange finishes, so it cannot live on the
// callback's stack. The index is that of the link's slot.
static struct bt_gatt_exchange_params mtu_exchange_params[BLEIO_TOTAL_CONNECTION_COUNT];
static background_callback_t bluetooth_background_cb;

static void bluetooth_adapter_background(void *data) {
    (void)data;
    if (supervisor_bluetooth_background) {
        supervisor_bluetooth_background();
    }
}

// Does nothing until the first successful connection has filled in the callback's function.
void bleio_request_bluetooth_background(void) {
    if (bluetooth_background_cb.fun != nullptr) {
        background_callback_add_core(&bluetooth_background_cb);
    }
}

// One round of the polling loops: pending background work runs, then a 1 ms sleep lets other
// threads, the host's among them, make progress.
void bleio_wait_step(void) {
    background_callback_run_all();
    k_msleep(1);
}

bleio_connection_internal_t *bleio_connection_find_by_conn(struct bt_conn *conn) {
    for (bleio_connection_internal_t &c : bleio_connections) {
        // Free slots hold a null conn, so without the null test a null argument would match the
        // first free slot.
        if (conn != nullptr && c.conn == conn) {
            return &c;
        }
    }
    return nullptr;
}

// Finds the link's slot or claims a free one, and returns null when the table is full. Calling it
// again for the same link gives the same slot and takes no second reference, so the connected
// callback and common_hal_bleio_adapter_connect can both call it in either order.
bleio_connection_internal_t *bleio_connection_track(struct bt_conn *conn) {
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot != nullptr) {
        return slot;
    }
    for (bleio_connection_internal_t &c : bleio_connections) {
        if (c.conn == nullptr) {
            c.conn = bt_conn_ref(conn);
            c.connection_obj = zn_const_none;
            c.pair_status = PAIR_NOT_PAIRED;
            c.sec_err = 0;
            c.user_owned = false;
            return &c;
        }
    }
    return nullptr;
}

static void clear_slot(bleio_connection_internal_t *c) {
    if (c->conn != nullptr) {
        bt_conn_unref(c->conn);
    }
    c->conn = nullptr;
    c->connection_obj = zn_const_none;
    c->pair_status = PAIR_NOT_PAIRED;
    c->sec_err = 0;
    c->user_owned = false;
}

static bool link_is_up(struct bt_conn *conn) {
    struct bt_conn_info info;
    if (conn == nullptr || bt_conn_get_info(conn, &info) != 0) {
        return false;
    }
    // A link that is still disconnecting counts as up, so its slot is kept until the disconnected
    // callback clears it.
    return info.state == BT_CONN_STATE_CONNECTED || info.state == BT_CONN_STATE_DISCONNECTING;
}

// Only slots whose link is gone: a link that is still up keeps its slot (and its reference).
void bleio_connections_clear_all(void) {
    for (bleio_connection_internal_t &c : bleio_connections) {
        if (c.conn == nullptr || !link_is_up(c.conn)) {
            clear_slot(&c);
        }
    }
    common_hal_bleio_adapter_obj.connection_objs = ZN_OBJ_NULL;
}

// Drops the connection objects from the slots and asks the host to end the user's links. Links
// that are not user_owned stay up. The slots themselves are freed later, by the disconnected
// callback.
void bleio_connections_user_reset(void) {
    for (bleio_connection_internal_t &c : bleio_connections) {
        c.connection_obj = zn_const_none;
        if (c.conn != nullptr && c.user_owned) {
            bt_conn_disconnect(c.conn, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
        }
    }
}

static void on_mtu_exchanged(struct bt_conn *conn, uint8_t err, struct bt_gatt_exchange_params *params) {
    (void)conn, (void)params;
    if (err == 0) {
        bleio_request_bluetooth_background();
    }
}

static void bleio_connected_cb(struct bt_conn *conn, uint8_t err) {
    // A failed attempt also reports here; it has no slot, so there is nothing to undo.
    if (err != 0) {
        return;
    }
    bleio_connection_internal_t *slot = bleio_connection_track(conn);
    // With the table full the link cannot be tracked, so it is ended straight away.
    if (slot == nullptr) {
        bt_conn_disconnect(conn, BT_HCI_ERR_CONN_LIMIT_EXCEEDED);
        return;
    }
    struct bt_gatt_exchange_params *params = &mtu_exchange_params[slot - bleio_connections];
    params->func = on_mtu_exchanged;
    bt_gatt_exchange_mtu(conn, params);
    struct bt_conn_info info;
    bool peripheral = bt_conn_get_info(conn, &info) == 0 && info.role == BT_CONN_ROLE_PERIPHERAL;
    // The flag must be read before the block below clears it. A link made while internal
    // advertising runs is not the user's; for a central link, common_hal_bleio_adapter_connect
    // later sets user_owned to true itself.
    slot->user_owned = !ble_advertising_internal;
    if (peripheral) {
        // A connectable advertisement ends with the link it made; a central link leaves the
        // advertising (and its flags) as they are.
        ble_advertising_internal = false;
        ble_advertising = false;
    }
    common_hal_bleio_adapter_obj.connection_objs = ZN_OBJ_NULL;
    bluetooth_background_cb.fun = bluetooth_adapter_background;
    bluetooth_background_cb.data = nullptr;
    // Setting fun above also enables bleio_request_bluetooth_background for later events.
    background_callback_add_core(&bluetooth_background_cb);
}

static void bleio_disconnected_cb(struct bt_conn *conn, uint8_t reason) {
    if (bleio_connection_discovery_abort) {
        bleio_connection_discovery_abort();
    }
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot != nullptr) {
        if (slot->connection_obj != zn_const_none && slot->connection_obj != ZN_OBJ_NULL) {
            bleio_connection_obj_t *obj = static_cast<bleio_connection_obj_t *>(ZN_OBJ_TO_PTR(slot->connection_obj));
            // The connection object can outlive the link. It must get its reason and lose its slot
            // pointer before clear_slot, which forgets the object and leaves the slot free for
            // another link.
            obj->disconnect_reason = reason;
            obj->connection = nullptr;
        }
        clear_slot(slot);
        common_hal_bleio_adapter_obj.connection_objs = ZN_OBJ_NULL;
    }
    bleio_request_bluetooth_background();
}

static void bleio_security_changed_cb(struct bt_conn *conn, bt_security_t level, enum bt_security_err err) {
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot == nullptr) {
        return;
    }
    // An error stores its code for the pairing call to report. Success at a level above L1 means
    // the link is encrypted and counts as paired; L1 without an error leaves the status alone.
    if (err != 0) {
        slot->sec_err = static_cast<uint8_t>(err);
        slot->pair_status = PAIR_NOT_PAIRED;
    } else if (level > BT_SECURITY_L1) {
        slot->pair_status = PAIR_PAIRED;
    }
}

// The initializers are positional: connected, disconnected, then security changed.
BT_CONN_CB_DEFINE(bleio_conn_callbacks) = {
    bleio_connected_cb,
    bleio_disconnected_cb,
    bleio_security_changed_cb,
};

static void on_pairing_complete(struct bt_conn *conn, bool bonded) {
    (void)bonded;
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot != nullptr) {
        slot->sec_err = 0;
        slot->pair_status = PAIR_PAIRED;
    }
}

static void on_pairing_failed(struct bt_conn *conn, enum bt_security_err reason) {
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot != nullptr) {
        slot->sec_err = static_cast<uint8_t>(reason);
        slot->pair_status = PAIR_NOT_PAIRED;
    }
}

static struct bt_conn_auth_info_cb auth_info_callbacks = {on_pairing_complete, on_pairing_failed, nullptr, nullptr};
static bool auth_info_registered;

void bleio_connection_register_auth_callbacks(void) {
    // The flag is set on success alone, so a failed registration is tried again on the next call
    // while a completed one is not repeated.
    if (!auth_info_registered && bt_conn_auth_info_cb_register(&auth_info_callbacks) == 0) {
        auth_info_registered = true;
    }
}

// Gives one object per link: the first call creates it and later calls return the same one until
// the slot is cleared. A null slot gives None.
zn_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *connection) {
    if (connection == nullptr) {
        return zn_const_none;
    }
    if (connection->connection_obj != zn_const_none && connection->connection_obj != ZN_OBJ_NULL) {
        return connection->connection_obj;
    }
    bleio_connection_obj_t *obj = zn_obj_malloc<bleio_connection_obj_t>(&bleio_connection_type);
    obj->connection = connection;
    obj->disconnect_reason = 0;
    connection->connection_obj = ZN_OBJ_FROM_PTR(obj);
    return connection->connection_obj;
}

bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self) {
    return self->connection != nullptr && link_is_up(self->connection->conn);
}

bool common_hal_bleio_connection_get_paired(bleio_connection_obj_t *self) {
    return self->connection != nullptr && self->connection->pair_status == PAIR_PAIRED;
}

void common_hal_bleio_connection_disconnect(bleio_connection_internal_t *self) {
    if (self == nullptr || self->conn == nullptr) {
        return;
    }
    int err = bt_conn_disconnect(self->conn, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
    // A link that is already gone is the wanted result, so -ENOTCONN is not raised. The slot is
    // left for the disconnected callback to clear.
    if (err != 0 && err != -ENOTCONN) {
        bleio_raise_zephyr_error(err);
    }
    common_hal_bleio_adapter_obj.connection_objs = ZN_OBJ_NULL;
}

zn_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_internal_t *self) {
    uint16_t mtu = self != nullptr && self->conn != nullptr ? bt_gatt_get_mtu(self->conn) : 0;
    // Three bytes of the MTU go to the ATT header: an MTU of 23 leaves 20 and one of 247 leaves
    // 244. Without a usable MTU the result is 20, the payload of the default MTU.
    return mtu <= 2 ? 20 : mtu - 3;
}

void common_hal_bleio_connection_pair(bleio_connection_internal_t *self, bool bond) {
    (void)bond;
    if (self == nullptr || self->conn == nullptr) {
        zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Not connected"));
    }
    if (self->pair_status == PAIR_PAIRED) {
        return;
    }
    bleio_connection_register_auth_callbacks();
    // The waiting state is set before security is requested, because the callbacks may report the
    // outcome before the call returns and this assignment would then overwrite it.
    self->pair_status = PAIR_WAITING;
    self->sec_err = 0;
    int err = bt_conn_set_security(self->conn, BT_SECURITY_L2);
    if (err != 0) {
        self->pair_status = PAIR_NOT_PAIRED;
        bleio_raise_zephyr_error(err);
    }
    // A link already encrypted at this level needs no new pairing, so no event might come to end
    // the wait below.
    if (bt_conn_get_security(self->conn) >= BT_SECURITY_L2) {
        self->pair_status = PAIR_PAIRED;
        return;
    }
    // The wait ends when a callback changes the status, when a disconnect clears the slot, or on
    // an interrupt.
    while (self->pair_status == PAIR_WAITING && self->conn != nullptr && !zn_hal_is_interrupted()) {
        bleio_wait_step();
    }
    if (zn_hal_is_interrupted()) {
        // An interrupt cancels the pairing and returns without raising from here; the link itself
        // is not disconnected.
        if (self->conn != nullptr) {
            bt_conn_auth_cancel(self->conn);
        }
        self->pair_status = PAIR_NOT_PAIRED;
        return;
    }
    if (self->pair_status == PAIR_PAIRED) {
        return;
    }
    // A link lost during pairing also ends up here, since clear_slot resets sec_err to 0.
    if (self->sec_err == 0 || self->sec_err == BT_SECURITY_ERR_UNSPECIFIED) {
        zn_raise_bleio_SecurityError(
            ZN_ERROR_TEXT("Unspecified issue. The pairing request on the other device may have been declined or ignored."));
    }
    zn_raise_bleio_SecurityError(ZN_ERROR_TEXT("Unknown security error: 0x%04x"), self->sec_err);
}

zn_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address, zn_float_t timeout) {
    if (common_hal_bleio_adapter_stop_scan) {
        common_hal_bleio_adapter_stop_scan(self);
    }
    zn_float_t t = zn_arg_validate_float_range(timeout <= 0 ? 0 : timeout, 0, 65535, ZN_QSTR_timeout);
    uint32_t ticks10 = 0;
    if (t > 0) {
        // The host counts this timeout in 10 ms units held in 16 bits, and the added half rounds
        // to the nearest unit: 2.5 s becomes 250. A timeout of 0 leaves ticks10 at 0, which
        // selects the host's default.
        float scaled = t * 100.0f + 0.5f;
        if (!(scaled >= 1.0f && scaled <= 65535.0f)) {
            // Passing -1 forces the validator's range error. It is reached by 700 s, which scales
            // to 70000.5, and by 0.001 s, which scales to 0.6 and would round to 0, the default.
            zn_arg_validate_float_range(-1, 0, 655, ZN_QSTR_timeout);
        }
        ticks10 = static_cast<uint32_t>(scaled);
    }
    bt_addr_le_t peer;
    peer.type = address->type == BLEIO_ADDRESS_TYPE_PUBLIC ? BT_ADDR_LE_PUBLIC : BT_ADDR_LE_RANDOM;
    memcpy(peer.a.val, address->bytes, 6);
    // Scan interval and window are both 0x60 units of 0.625 ms, 60 ms each, so the scan for the
    // peer is continuous.
    struct bt_conn_le_create_param create = {0, 0x60, 0x60, 0, 0, static_cast<uint16_t>(ticks10)};
    // The connection interval is 30 to 50 ms (units of 1.25 ms), with no latency and a supervision
    // timeout of 4 s (units of 10 ms).
    struct bt_le_conn_param param = {24, 40, 0, 400};
    struct bt_conn *conn = nullptr;
    int err = bt_conn_le_create(&peer, &create, &param, &conn);
    if (err != 0) {
        bleio_raise_zephyr_error(err);
    }
    // The attempt is polled through its state. Falling back to disconnected is reported as a
    // timeout, and -ENOTCONN is tolerated as not connected yet. The reference from
    // bt_conn_le_create is dropped on each way out.
    for (;;) {
        struct bt_conn_info info;
        err = bt_conn_get_info(conn, &info);
        if (err == 0 && info.state == BT_CONN_STATE_CONNECTED) {
            break;
        }
        if (err == 0 && info.state == BT_CONN_STATE_DISCONNECTED) {
            bt_conn_unref(conn);
            zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Failed to connect: timeout"));
        }
        if (err != 0 && err != -ENOTCONN) {
            bt_conn_unref(conn);
            bleio_raise_zephyr_error(err);
        }
        bleio_wait_step();
    }
    bleio_connection_internal_t *slot = bleio_connection_track(conn);
    if (slot == nullptr) {
        bt_conn_unref(conn);
        zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Failed to connect: internal error"));
    }
    // The slot has its own reference by now, so the local one can go. Releasing it before tracking
    // could leave conn without an owner.
    bt_conn_unref(conn);
    slot->user_owned = true;
    self->connection_objs = ZN_OBJ_NULL;
    return bleio_connection_new_from_internal(slot);
}

bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self) {
    (void)self;
    if (!ble_adapter_enabled) {
        return false;
    }
    for (bleio_connection_internal_t &c : bleio_connections) {
        // Counts occupied slots and does not ask the host for the link state, so a link being torn
        // down still reports as connected.
        if (c.conn != nullptr) {
            return true;
        }
    }
    return false;
}

zn_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self) {
    if (!ble_adapter_enabled) {
        self->connection_objs = ZN_OBJ_NULL;
        return zn_const_empty_tuple;
    }
    // The same tuple is handed out until a link change resets the cache to null.
    if (self->connection_objs != ZN_OBJ_NULL) {
        return self->connection_objs;
    }
    zn_obj_t items[BLEIO_TOTAL_CONNECTION_COUNT];
    size_t n = 0;
    for (bleio_connection_internal_t &c : bleio_connections) {
        if (c.conn != nullptr) {
            items[n++] = bleio_connection_new_from_internal(&c);
        }
    }
    self->connection_objs = zn_obj_new_tuple(n, items);
    return self->connection_objs;
}

// Removes every stored bond (all of them, not a first few).
void common_hal_bleio_adapter_erase_bonding(bleio_adapter_obj_t *self) {
    (void)self;
    if (bleio_adapter_ensure_stack_ready() != 0) {
        return;
    }
    // Identity 0 with a null address covers all of that identity's peers. The slots are then
    // marked unpaired so that a later pair call starts afresh.
    bt_unpair(0, nullptr);
    for (bleio_connection_internal_t &c : bleio_connections) {
        c.pair_status = PAIR_NOT_PAIRED;
        c.sec_err = 0;
    }
}

static void count_bond(const struct bt_bond_info *info, void *data) {
    (void)info;
    (*static_cast<int *>(data))++;
}

bool common_hal_bleio_adapter_is_bonded_to_central(bleio_adapter_obj_t *self) {
    (void)self;
    if (bleio_adapter_ensure_stack_ready() != 0) {
        return false;
    }
    int n = 0;
    // The visitor adds one to n for each stored bond through the data pointer; one bond is enough
    // for true, whether or not that peer is connected.
    bt_foreach_bond(0, count_bond, &n);
    return n > 0;
}
