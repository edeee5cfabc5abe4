// The GATT server database: registered services (attribute arrays owned by the firmware; the host
// keeps pointers into them until they are unregistered), UUID helpers, the stock attribute readers
// and writers, the managed client configuration, notifications and the MTU exchange.
#include <errno.h>
#include <string.h>

#include "bt_internal.h"

const struct bt_uuid_16 bt_uuid_gatt_primary = {{BT_UUID_TYPE_16}, BT_UUID_GATT_PRIMARY_VAL};
const struct bt_uuid_16 bt_uuid_gatt_secondary = {{BT_UUID_TYPE_16}, BT_UUID_GATT_SECONDARY_VAL};
const struct bt_uuid_16 bt_uuid_gatt_chrc = {{BT_UUID_TYPE_16}, BT_UUID_GATT_CHRC_VAL};
const struct bt_uuid_16 bt_uuid_gatt_cud = {{BT_UUID_TYPE_16}, BT_UUID_GATT_CUD_VAL};
const struct bt_uuid_16 bt_uuid_gatt_ccc = {{BT_UUID_TYPE_16}, BT_UUID_GATT_CCC_VAL};

namespace {

// The Bluetooth base UUID, least significant byte first; a 16-bit id goes into bytes 12 and 13.
constexpr uint8_t base_uuid[16] = {0xfb, 0x34, 0x9b, 0x5f, 0x80, 0x00, 0x00, 0x80,
                                   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Notification completions, run on the system work queue.
struct completion {
    // Embedded in the slot, so completion_handler can get from the work item back to its slot with
    // CONTAINER_OF.
    struct k_work work;
    bool used;
    // Holds a reference taken in queue_completion and dropped only after func has returned, so the
    // link outlives the wait in the queue.
    struct bt_conn *conn;
    bt_gatt_complete_func_t func;
    void *user_data;
};
// A fixed pool: with 16 completions pending, queue_completion returns false and notify_one gives
// up with -ENOMEM before sending.
completion completions[16];

void completion_handler(struct k_work *work) {
    // The fields are copied out first, because once used is cleared another notification may claim
    // the slot and overwrite them. Taking bt_lock also makes the handler wait for the notifier,
    // which holds it through bt_att_send, so func runs after the send and without the handler
    // holding the lock.
    completion *c = CONTAINER_OF(work, completion, work);
    struct bt_conn *conn = c->conn;
    bt_gatt_complete_func_t func = c->func;
    void *user_data = c->user_data;
    pthread_mutex_lock(&bt_lock);
    c->used = false;
    pthread_mutex_unlock(&bt_lock);
    func(conn, user_data);
    bt_conn_unref(conn);
}

// Takes no lock itself; the slot search relies on notify_one running with bt_lock held. Returns
// false when no slot is free.
bool queue_completion(struct bt_conn *conn, bt_gatt_complete_func_t func, void *user_data) {
    for (completion &c : completions) {
        if (!c.used) {
            c.used = true;
            c.conn = bt_conn_ref(conn);
            c.func = func;
            c.user_data = user_data;
            k_work_init(&c.work, completion_handler);
            k_work_submit(&c.work);
            return true;
        }
    }
    return false;
}

// Finds the peer's entry in one client configuration. A value of 0 marks an entry as free, so
// writing 0 releases it without further bookkeeping. With create set, a peer without an entry gets
// the first free one, still unfilled: the caller must set peer and value. Null means no entry, or
// with create, that other peers hold them all.
struct bt_gatt_ccc_cfg *ccc_cfg_for(struct _bt_gatt_ccc *ccc, const struct bt_conn *conn, bool create) {
    struct bt_gatt_ccc_cfg *free_cfg = nullptr;
    for (struct bt_gatt_ccc_cfg &cfg : ccc->cfg) {
        if (cfg.value != 0 && bt_addr_le_eq(&cfg.peer, &conn->dst)) {
            return &cfg;
        }
        if (cfg.value == 0 && free_cfg == nullptr) {
            free_cfg = &cfg;
        }
    }
    return create ? free_cfg : nullptr;
}

// The client configuration attribute that follows a value attribute in its service, or null.
const struct bt_gatt_attr *ccc_of(const struct bt_gatt_attr *value_attr) {
    for (struct bt_gatt_service *s = bt_host.services; s != nullptr; s = s->next) {
        // The address range check finds the service that owns the attribute, so an attribute of an
        // unregistered service ends in null.
        if (value_attr < s->attrs || value_attr >= s->attrs + s->attr_count) {
            continue;
        }
        for (const struct bt_gatt_attr *a = value_attr + 1; a < s->attrs + s->attr_count; a++) {
            // The next characteristic declaration ends the search; going on would return the
            // client configuration of a different characteristic.
            if (bt_uuid_16_value(a->uuid) == BT_UUID_GATT_CHRC_VAL) {
                return nullptr;
            }
            if (bt_uuid_16_value(a->uuid) == BT_UUID_GATT_CCC_VAL) {
                return a;
            }
        }
    }
    return nullptr;
}

// One notification to one link; called with the lock held.
int notify_one(struct bt_conn *conn, const struct bt_gatt_attr *ccc_attr, struct bt_gatt_notify_params *params) {
    if (conn->refs == 0 || conn->state != BT_CONN_STATE_CONNECTED) {
        return -ENOTCONN;
    }
    struct _bt_gatt_ccc *ccc = static_cast<struct _bt_gatt_ccc *>(ccc_attr->user_data);
    struct bt_gatt_ccc_cfg *cfg = ccc_cfg_for(ccc, conn, false);
    // A peer that has not subscribed has no entry here, since free entries are never returned
    // without create.
    if (cfg == nullptr || !(cfg->value & BT_GATT_CCC_NOTIFY)) {
        return -EINVAL;
    }
    // Credits are counted per peer number, not per connection object; at 0 the notification is
    // refused rather than queued.
    uint16_t &credits = bt_host.credits[conn->peer];
    if (credits == 0) {
        return -ENOMEM;
    }
    uint8_t pdu[3 + BT_ATT_MTU_MAX];
    uint16_t len = params->len;
    // Opcode and handle take three bytes of the MTU. A longer value is cut without an error: with
    // an MTU of 23, a 30-byte value goes out as its first 20 bytes.
    if (len > conn->mtu - 3) {
        len = static_cast<uint16_t>(conn->mtu - 3);
    }
    pdu[0] = 0x1b;
    pdu[1] = static_cast<uint8_t>(params->attr->handle);
    pdu[2] = static_cast<uint8_t>(params->attr->handle >> 8);
    memcpy(pdu + 3, params->data, len);
    // Queued before the credit is spent and the PDU sent, so a full completion pool leaves both
    // undone and the caller can simply retry.
    if (params->func != nullptr && !queue_completion(conn, params->func, params->user_data)) {
        return -ENOMEM;
    }
    if (credits != BT_CREDITS_UNLIMITED) {
        credits--;
    }
    bt_att_send(conn, pdu, 3u + len);
    return 0;
}

// The host's own GAP service: the device name.
ssize_t read_name(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    const char *name = bt_get_name();
    return bt_gatt_attr_read(conn, attr, buf, len, offset, name, static_cast<uint16_t>(strlen(name)));
}
const struct bt_uuid_16 gap_uuid = {{BT_UUID_TYPE_16}, 0x1800};
const struct bt_uuid_16 name_uuid = {{BT_UUID_TYPE_16}, 0x2a00};
// Value handle 0 makes bt_gatt_attr_read_chrc report the declaration's own handle plus one, which
// is the name attribute next in gap_attrs.
struct bt_gatt_chrc name_chrc = {&name_uuid.uuid, 0, BT_GATT_CHRC_READ};
// Not const, because registration writes the handles into the array. The value must directly
// follow its declaration for the handle rule above to hold.
struct bt_gatt_attr gap_attrs[] = {
    {BT_UUID_GATT_PRIMARY, bt_gatt_attr_read_service, nullptr, const_cast<bt_uuid_16 *>(&gap_uuid), 0, BT_GATT_PERM_READ},
    {BT_UUID_GATT_CHRC, bt_gatt_attr_read_chrc, nullptr, &name_chrc, 0, BT_GATT_PERM_READ},
    {&name_uuid.uuid, read_name, nullptr, nullptr, 0, BT_GATT_PERM_READ},
};
struct bt_gatt_service gap_service = {gap_attrs, 3, nullptr};

// Calls f(attr, ccc) for every registered client configuration attribute.
template <typename F>
void each_ccc(F f) {
    for (struct bt_gatt_service *s = bt_host.services; s != nullptr; s = s->next) {
        for (size_t i = 0; i < s->attr_count; i++) {
            // Recognised by the write callback rather than the UUID: an attribute with this stock
            // writer carries a _bt_gatt_ccc in user_data, which makes the cast valid.
            if (s->attrs[i].write == bt_gatt_attr_write_ccc) {
                f(&s->attrs[i], static_cast<struct _bt_gatt_ccc *>(s->attrs[i].user_data));
            }
        }
    }
}

// Keeps ccc->value as the OR of all peers' values and reports only changes of that sum. With one
// peer at 1 and another at 2 it is 3; when the first writes 0 it drops to 2 and cfg_changed is
// called. A second peer also writing 1 changes nothing and causes no call.
void ccc_recompute(const struct bt_gatt_attr *attr, struct _bt_gatt_ccc *ccc) {
    uint16_t all = 0;
    for (const struct bt_gatt_ccc_cfg &c : ccc->cfg) {
        all |= c.value;
    }
    if (all != ccc->value) {
        ccc->value = all;
        if (ccc->cfg_changed != nullptr) {
            ccc->cfg_changed(attr, all);
        }
    }
}

// Finds the stored configuration by peer and attribute handle. With create set, a miss gives the
// first unused slot, or null when the table is full.
struct bt_stored_ccc *stored_for(const bt_addr_le_t *peer, uint16_t handle, bool create) {
    struct bt_stored_ccc *free_slot = nullptr;
    for (struct bt_stored_ccc &c : bt_host.stored_ccc) {
        if (c.used && c.handle == handle && bt_addr_le_eq(&c.peer, peer)) {
            return &c;
        }
        if (!c.used && free_slot == nullptr) {
            free_slot = &c;
        }
    }
    return create ? free_slot : nullptr;
}

// Called with the lock held: keeps one configuration of a bonded link in the settings.
void store_ccc(const bt_addr_le_t *peer, uint16_t handle, uint16_t value) {
    // Clearing a configuration that was never stored must not take a slot, hence create only for a
    // nonzero value. A null result also covers a full table, where the value is not kept. For a
    // stored one, value 0 sets used to false and so frees the slot.
    struct bt_stored_ccc *c = stored_for(peer, handle, value != 0);
    if (c == nullptr) {
        return;
    }
    *c = {value != 0, *peer, handle, value};
    bt_settings_save();
}

}  // namespace

// Copies the link's live subscriptions into the stored table. Only nonzero ones are found, and
// each one stored rewrites the settings file.
void bt_gatt_ccc_store_link(struct bt_conn *conn) {
    pthread_mutex_lock(&bt_lock);
    each_ccc([&](const struct bt_gatt_attr *attr, struct _bt_gatt_ccc *ccc) {
        struct bt_gatt_ccc_cfg *cfg = ccc_cfg_for(ccc, conn, false);
        if (cfg != nullptr) {
            store_ccc(&conn->dst, attr->handle, cfg->value);
        }
    });
    pthread_mutex_unlock(&bt_lock);
}

// The reverse of bt_gatt_ccc_store_link. Entries match by attribute handle, and handles follow
// from the order of registration, so services must be registered in the same order as when the
// values were stored. cfg_changed may be called from here with bt_lock held.
void bt_gatt_ccc_restore(struct bt_conn *conn) {
    pthread_mutex_lock(&bt_lock);
    each_ccc([&](const struct bt_gatt_attr *attr, struct _bt_gatt_ccc *ccc) {
        struct bt_stored_ccc *stored = stored_for(&conn->dst, attr->handle, false);
        struct bt_gatt_ccc_cfg *cfg = stored != nullptr ? ccc_cfg_for(ccc, conn, true) : nullptr;
        if (cfg != nullptr) {
            *cfg = {0, conn->dst, stored->value};
            ccc_recompute(attr, ccc);
        }
    });
    pthread_mutex_unlock(&bt_lock);
}

void bt_gatt_ccc_forget_link(struct bt_conn *conn) {
    if (conn->bonded) {
        return;  // kept for its return
    }
    each_ccc([&](const struct bt_gatt_attr *attr, struct _bt_gatt_ccc *ccc) {
        struct bt_gatt_ccc_cfg *cfg = ccc_cfg_for(ccc, conn, false);
        if (cfg != nullptr) {
            *cfg = {};
            ccc_recompute(attr, ccc);
        }
    });
}

// A null addr matches every stored entry. Changes memory only: bt_unpair saves the settings
// afterwards. Live entries in the services stay as they are.
void bt_gatt_ccc_forget_bond(const bt_addr_le_t *addr) {
    for (struct bt_stored_ccc &c : bt_host.stored_ccc) {
        if (c.used && (addr == nullptr || bt_addr_le_eq(&c.peer, addr))) {
            c = {};
        }
    }
}

// Writes the UUID least significant byte first and returns its length, 2 or 16. Types other than
// BT_UUID_TYPE_16 are read as 128-bit.
int bt_uuid_to_bytes(const struct bt_uuid *u, uint8_t out[16]) {
    if (u->type == BT_UUID_TYPE_16) {
        uint16_t v = reinterpret_cast<const struct bt_uuid_16 *>(u)->val;
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
        return 2;
    }
    memcpy(out, reinterpret_cast<const struct bt_uuid_128 *>(u)->val, 16);
    return 16;
}

// The -1 for longer UUIDs cannot equal a 16-bit id, so callers can compare the result directly.
int bt_uuid_16_value(const struct bt_uuid *u) {
    return u->type == BT_UUID_TYPE_16 ? reinterpret_cast<const struct bt_uuid_16 *>(u)->val : -1;
}

// Widens a UUID to 16 bytes: 0x2902 becomes the base UUID with 0x02 in byte 12 and 0x29 in byte
// 13.
static void uuid_full(const struct bt_uuid *u, uint8_t out[16]) {
    if (u->type == BT_UUID_TYPE_16) {
        memcpy(out, base_uuid, 16);
        bt_uuid_to_bytes(u, out + 12);
    } else {
        bt_uuid_to_bytes(u, out);
    }
}

// Both sides are widened first, so a 16-bit UUID equals its own 128-bit form. The comparison
// starts at the least significant byte, so the sign is no numeric order.
int bt_uuid_cmp(const struct bt_uuid *u1, const struct bt_uuid *u2) {
    uint8_t a[16], b[16];
    uuid_full(u1, a);
    uuid_full(u2, b);
    return memcmp(a, b, 16);
}

void bt_gatt_register_builtin(void) { bt_gatt_service_register(&gap_service); }

// Appends the service and numbers its attributes after those of the last one in the list. In an
// empty list a service with 3 attributes gets handles 1 to 3, and the next service starts at 4.
// Handle 0 is never given out, and bt_gatt_notify_cb takes it as not registered. The attribute
// array must stay in place while registered.
int bt_gatt_service_register(struct bt_gatt_service *svc) {
    if (svc == nullptr || svc->attrs == nullptr || svc->attr_count == 0 || svc->attr_count > 0xfff0) {
        return -EINVAL;
    }
    pthread_mutex_lock(&bt_lock);
    struct bt_gatt_service **tail = &bt_host.services;
    uint32_t next = 1;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        if (*tail == svc) {
            pthread_mutex_unlock(&bt_lock);
            return -EALREADY;
        }
        // Only the last service counts, so handles freed by removing an earlier one are not reused
        // while later ones remain.
        next = (*tail)->attrs[(*tail)->attr_count - 1].handle + 1u;
    }
    // The last handle may be 0xffff: starting at 0xfff0, 16 attributes give exactly 0x10000 and
    // fit, while 17 are refused.
    if (next + svc->attr_count > 0x10000) {
        pthread_mutex_unlock(&bt_lock);
        return -ENOMEM;
    }
    for (size_t i = 0; i < svc->attr_count; i++) {
        svc->attrs[i].handle = static_cast<uint16_t>(next + i);
    }
    svc->next = nullptr;
    *tail = svc;
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

// Unlinks the service and leaves the handles of the others unchanged. Its own attributes keep
// their old handles, but ccc_of no longer finds them, so notifying on them gives -EINVAL.
int bt_gatt_service_unregister(struct bt_gatt_service *svc) {
    pthread_mutex_lock(&bt_lock);
    int r = -ENOENT;
    for (struct bt_gatt_service **p = &bt_host.services; *p != nullptr; p = &(*p)->next) {
        if (*p == svc) {
            *p = svc->next;
            svc->next = nullptr;
            r = 0;
            break;
        }
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

ssize_t bt_gatt_attr_read(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t buf_len,
                          uint16_t offset, const void *value, uint16_t value_len) {
    (void)conn;
    (void)attr;
    // An offset equal to the length is valid and reads 0 bytes, which is how a long read finds its
    // end; only an offset beyond it is an error.
    if (offset > value_len) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    uint16_t len = static_cast<uint16_t>(value_len - offset);
    // A short buffer gets a part: from a 10-byte value at offset 4, a buffer of 4 receives bytes 4
    // to 7.
    if (len > buf_len) {
        len = buf_len;
    }
    memcpy(buf, static_cast<const uint8_t *>(value) + offset, len);
    return len;
}

ssize_t bt_gatt_attr_read_service(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                                  uint16_t offset) {
    uint8_t value[16];
    int n = bt_uuid_to_bytes(static_cast<const struct bt_uuid *>(attr->user_data), value);
    return bt_gatt_attr_read(conn, attr, buf, len, offset, value, static_cast<uint16_t>(n));
}

ssize_t bt_gatt_attr_read_chrc(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                               uint16_t offset) {
    const struct bt_gatt_chrc *chrc = static_cast<const struct bt_gatt_chrc *>(attr->user_data);
    // One byte of properties, two of handle and up to 16 of UUID.
    uint8_t value[19];
    uint16_t handle = chrc->value_handle != 0 ? chrc->value_handle : static_cast<uint16_t>(attr->handle + 1);
    value[0] = chrc->properties;
    value[1] = static_cast<uint8_t>(handle);
    value[2] = static_cast<uint8_t>(handle >> 8);
    int n = bt_uuid_to_bytes(chrc->uuid, value + 3);
    return bt_gatt_attr_read(conn, attr, buf, len, offset, value, static_cast<uint16_t>(3 + n));
}

ssize_t bt_gatt_attr_read_ccc(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                              uint16_t offset) {
    struct _bt_gatt_ccc *ccc = static_cast<struct _bt_gatt_ccc *>(attr->user_data);
    // Each peer reads its own value, not the sum in ccc->value; without a link or an entry it
    // reads 0.
    struct bt_gatt_ccc_cfg *cfg = conn != nullptr ? ccc_cfg_for(ccc, conn, false) : nullptr;
    uint16_t v = cfg != nullptr ? cfg->value : 0;
    uint8_t value[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return bt_gatt_attr_read(conn, attr, buf, len, offset, value, 2);
}

ssize_t bt_gatt_attr_write_ccc(struct bt_conn *conn, const struct bt_gatt_attr *attr, const void *buf, uint16_t len,
                               uint16_t offset, uint8_t flags) {
    (void)flags;
    struct _bt_gatt_ccc *ccc = static_cast<struct _bt_gatt_ccc *>(attr->user_data);
    if (offset != 0) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    if (len != 2 || conn == nullptr) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_ATTRIBUTE_LEN);
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint16_t value = static_cast<uint16_t>(b[0] | b[1] << 8);
    // An entry is claimed only for a nonzero value. Writing 0 without an entry leaves cfg null and
    // still succeeds.
    struct bt_gatt_ccc_cfg *cfg = ccc_cfg_for(ccc, conn, value != 0);
    if (cfg == nullptr && value != 0) {
        return BT_GATT_ERR(BT_ATT_ERR_UNLIKELY);
    }
    // Asked before anything is stored, so a negative result rejects the write and leaves the
    // peer's entry and the sum as they were.
    if (ccc->cfg_write != nullptr) {
        ssize_t r = ccc->cfg_write(conn, attr, value);
        if (r < 0) {
            return r;
        }
    }
    if (cfg != nullptr) {
        cfg->id = 0;
        cfg->peer = conn->dst;
        cfg->value = value;
    }
    ccc_recompute(attr, ccc);
    if (conn->bonded) {
        pthread_mutex_lock(&bt_lock);
        store_ccc(&conn->dst, attr->handle, value);
        pthread_mutex_unlock(&bt_lock);
    }
    return len;
}

ssize_t bt_gatt_attr_read_cud(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                              uint16_t offset) {
    const char *text = static_cast<const char *>(attr->user_data);
    return bt_gatt_attr_read(conn, attr, buf, len, offset, text, static_cast<uint16_t>(strlen(text)));
}

// With a null conn the notification goes to every connected link, and the individual results are
// dropped: the return is 0 even if nobody subscribed. With a conn, the caller gets that link's own
// error.
int bt_gatt_notify_cb(struct bt_conn *conn, struct bt_gatt_notify_params *params) {
    if (params == nullptr || params->attr == nullptr) {
        return -EINVAL;
    }
    pthread_mutex_lock(&bt_lock);
    const struct bt_gatt_attr *ccc_attr = params->attr->handle != 0 ? ccc_of(params->attr) : nullptr;
    int r = 0;
    if (ccc_attr == nullptr) {
        r = -EINVAL;  // not registered, or without a client configuration
    } else if (conn != nullptr) {
        r = notify_one(conn, ccc_attr, params);
    } else {
        for (struct bt_conn &c : bt_host.conns) {
            if (c.refs > 0 && c.state == BT_CONN_STATE_CONNECTED) {
                notify_one(&c, ccc_attr, params);
            }
        }
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

int bt_gatt_exchange_mtu(struct bt_conn *conn, struct bt_gatt_exchange_params *params) {
    pthread_mutex_lock(&bt_lock);
    int r = 0;
    if (conn->state != BT_CONN_STATE_CONNECTED) {
        r = -ENOTCONN;
    } else if (conn->mtu_params != nullptr) {
        r = -EALREADY;
    } else {
        conn->mtu_params = params;
        uint8_t pdu[3] = {0x02, BT_ATT_MTU_MAX & 0xff, BT_ATT_MTU_MAX >> 8};
        bt_att_send(conn, pdu, 3);
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

uint16_t bt_gatt_get_mtu(struct bt_conn *conn) { return conn->state == BT_CONN_STATE_CONNECTED ? conn->mtu : 0; }
