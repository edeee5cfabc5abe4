// Links: connection events from the remote devices, reference counting, disconnection, central
// connection attempts, security and the small pairing exchange (a random key per bond; no
// cryptography). New pairing is accepted only while the pairing window is open or on a link where
// this board asked for security itself; everything else is refused with "pairing not allowed".
#include <errno.h>
#include <string.h>
#include <zephyr/random/random.h>

#include "bt_internal.h"

// The linker supplies the bounds of the section that collects the callback records. Being weak,
// they are null when no record is linked in, which the loop in each_conn_cb tests for.
extern const struct bt_conn_cb __start_zn_bt_conn_cbs[] __attribute__((weak));
extern const struct bt_conn_cb __stop_zn_bt_conn_cbs[] __attribute__((weak));

void bt_adv_ended(void);
void bt_adv_report_to(int peer);

namespace {

constexpr uint8_t REASON_LOCAL_HOST_TERM = 0x16;
constexpr uint8_t REASON_SUPERVISION_TIMEOUT = 0x08;

template <typename F>
void each_conn_cb(F f) {
    for (const struct bt_conn_cb *cb = __start_zn_bt_conn_cbs; cb != nullptr && cb < __stop_zn_bt_conn_cbs; cb++) {
        f(cb);
    }
}

// Callers here don't hold bt_lock when they reach this, so the callbacks may use the connection
// functions.
void notify_security(struct bt_conn *conn, bt_security_t level, enum bt_security_err err) {
    each_conn_cb([&](const struct bt_conn_cb *cb) {
        if (cb->security_changed != nullptr) {
            cb->security_changed(conn, level, err);
        }
    });
}

// Listeners hear of one outcome: pairing_complete gets the bond flag on success, pairing_failed
// gets the error otherwise. The argument that belongs to the other outcome is ignored.
void notify_pairing(struct bt_conn *conn, bool ok, bool bonded, enum bt_security_err err) {
    for (struct bt_conn_auth_info_cb *cb = bt_host.auth_info_cbs; cb != nullptr; cb = cb->next) {
        if (ok && cb->pairing_complete != nullptr) {
            cb->pairing_complete(conn, bonded);
        } else if (!ok && cb->pairing_failed != nullptr) {
            cb->pairing_failed(conn, err);
        }
    }
}

void disconnected_work_handler(struct k_work *work) {
    struct bt_conn *conn = CONTAINER_OF(work, struct bt_conn, disconnected_work);
    // Read once so that every listener gets the same reason.
    uint8_t reason = conn->disconnect_reason;
    each_conn_cb([&](const struct bt_conn_cb *cb) {
        if (cb->disconnected != nullptr) {
            cb->disconnected(conn, reason);
        }
    });
    // Released last: while the callbacks run the count stays above 0, so conn_alloc can't hand the
    // slot to a new link.
    bt_conn_unref(conn);  // the host's own reference
}

// Ends a connection attempt that got no answer. It's also run at once, by rescheduling it with no
// delay, when the attempt is cancelled or the device goes away, so those cases report failure in
// the same way.
void connect_timeout_handler(struct k_work *work) {
    struct bt_conn *conn = CONTAINER_OF(k_work_delayable_from_work(work), struct bt_conn, timeout_work);
    pthread_mutex_lock(&bt_lock);
    // The timer can race with peer_accept. Both test for CONNECTING and leave that state under the
    // lock, so just one of them reports the result.
    bool pending = conn->refs > 0 && conn->state == BT_CONN_STATE_CONNECTING;
    if (pending) {
        conn->state = BT_CONN_STATE_DISCONNECTED;
    }
    pthread_mutex_unlock(&bt_lock);
    if (pending) {
        bt_conn_notify_connected(conn, BT_HCI_ERR_CONN_FAIL_TO_ESTAB);
        // This drops the host's reference; the one that bt_conn_le_create gave its caller stays
        // until the caller releases it.
        bt_conn_unref(conn);
    }
}

// Takes the first slot with no references and resets it, or returns null when all are in use. The
// lock must be held, because the test and the claim of refs have to be one step. The count of 1 is
// the host's own reference.
struct bt_conn *conn_alloc(int peer, uint8_t role, const bt_addr_le_t *dst) {
    for (struct bt_conn &c : bt_host.conns) {
        if (c.refs == 0) {
            c.refs = 1;
            c.peer = peer;
            c.role = role;
            c.dst = *dst;
            // A new link starts at the lowest ATT MTU and at security level 1, unencrypted,
            // whatever the slot's last link had reached.
            c.mtu = 23;
            c.security = 1;
            c.security_requested = false;
            c.bonded = false;
            c.disconnect_reason = 0;
            c.mtu_params = nullptr;
            c.client_func = nullptr;
            c.state = BT_CONN_STATE_CONNECTING;
            k_work_init(&c.disconnected_work, disconnected_work_handler);
            k_work_init_delayable(&c.timeout_work, connect_timeout_handler);
            return &c;
        }
    }
    return nullptr;
}

void send_byte(int peer, uint8_t type, uint8_t value) { zn_radio_send(peer, type, &value, 1, nullptr, 0); }

// A remote device asks to connect to the advertising board.
void peer_connect(int peer) {
    pthread_mutex_lock(&bt_lock);
    uint8_t status = 0;
    struct bt_conn *conn = nullptr;
    // With the filter option set, only a device that already has a bond may connect.
    bool filtered = (bt_host.adv_options & BT_LE_ADV_OPT_FILTER_CONN) && bt_bond_find(&bt_host.peer_addr[peer]) == nullptr;
    // The hello must come first because it fills in peer_addr, which the filter and the new link
    // rely on. A device has at most one live link.
    if (!bt_host.hello[peer] || bt_conn_by_peer(peer) != nullptr) {
        status = 0x0C;  // command disallowed
    } else if (!bt_host.advertising || !(bt_host.adv_options & BT_LE_ADV_OPT_CONNECTABLE) || filtered) {
        status = BT_HCI_ERR_CONN_FAIL_TO_ESTAB;  // nobody answers the connection request
    } else if ((conn = conn_alloc(peer, BT_CONN_ROLE_PERIPHERAL, &bt_host.peer_addr[peer])) == nullptr) {
        status = BT_HCI_ERR_CONN_LIMIT_EXCEEDED;
    } else {
        conn->state = BT_CONN_STATE_CONNECTED;
        // One-time advertising stops with its first connection, still under the lock, so a second
        // device can't connect on it.
        if (bt_host.adv_options & BT_LE_ADV_OPT_ONE_TIME) {
            bt_adv_ended();
        }
    }
    // Sent before the listeners are told, so the device learns that the link is up before it gets
    // frames their callbacks may send.
    send_byte(peer, ZN_RADIO_CONNECT_RSP, status);
    pthread_mutex_unlock(&bt_lock);
    if (conn != nullptr) {
        bt_conn_notify_connected(conn, 0);
    }
}

// The answer to an attempt begun by bt_conn_le_create. One that comes after the timeout finds no
// connecting link and is ignored.
void peer_accept(int peer, bool accept) {
    pthread_mutex_lock(&bt_lock);
    struct bt_conn *conn = bt_conn_by_peer(peer);
    bool ours = conn != nullptr && conn->state == BT_CONN_STATE_CONNECTING;
    if (ours) {
        k_work_cancel_delayable(&conn->timeout_work);
        conn->state = accept ? BT_CONN_STATE_CONNECTED : BT_CONN_STATE_DISCONNECTED;
    }
    pthread_mutex_unlock(&bt_lock);
    if (!ours) {
        return;
    }
    bt_conn_notify_connected(conn, accept ? 0 : BT_HCI_ERR_CONN_FAIL_TO_ESTAB);
    if (!accept) {
        // A refused attempt never gets a disconnected callback, whose handler would drop the
        // host's reference, so it's dropped here.
        bt_conn_unref(conn);
    }
}

// The link stays up at the level it had: listeners get the error together with the current level,
// so a failed new pairing on a level 2 link still reports 2.
void pair_fail(struct bt_conn *conn, enum bt_security_err reason, const char *text) {
    uint8_t r = static_cast<uint8_t>(reason);
    zn_radio_send(conn->peer, ZN_RADIO_PAIR_FAIL, &r, 1, text, strlen(text));
    conn->security_requested = false;
    notify_pairing(conn, false, false, reason);
    notify_security(conn, static_cast<bt_security_t>(conn->security), reason);
}

void peer_pair_request(struct bt_conn *conn, bool bond) {
    pthread_mutex_lock(&bt_lock);
    if (!bt_host.pairing_window && !conn->security_requested) {
        // The lock is released before pair_fail, which calls the listeners.
        pthread_mutex_unlock(&bt_lock);
        pair_fail(conn, BT_SECURITY_ERR_PAIR_NOT_ALLOWED, "pairing not allowed");
        return;
    }
    uint8_t key[16];
    sys_rand_get(key, sizeof key);
    if (bond) {
        // The address's existing bond is reused and its key replaced, so a device never fills two
        // slots. Otherwise the loop takes the first unused slot.
        struct bt_bond *slot = bt_bond_find(&conn->dst);
        for (struct bt_bond &b : bt_host.bonds) {
            if (slot == nullptr && !b.used) {
                slot = &b;
            }
        }
        if (slot == nullptr) {
            bond = false;  // no room: paired for this link only
        } else {
            slot->used = true;
            slot->addr = conn->dst;
            memcpy(slot->key, key, sizeof key);
            bt_settings_save();
        }
    }
    // Pairing without a bond encrypts the link just the same; what's missing is the stored key, so
    // the device must pair again on its next connection.
    conn->security = 2;
    conn->bonded = bond;
    // The request is used up, so with the window closed a second pairing on this link needs a new
    // call of bt_conn_set_security.
    conn->security_requested = false;
    uint8_t b = bond;
    zn_radio_send(conn->peer, ZN_RADIO_PAIRED, &b, 1, key, sizeof key);
    if (bond) {
        bt_gatt_ccc_store_link(conn);  // what it subscribed to before bonding is kept too
    }
    pthread_mutex_unlock(&bt_lock);
    notify_security(conn, BT_SECURITY_L2, BT_SECURITY_ERR_SUCCESS);
    notify_pairing(conn, true, bond, BT_SECURITY_ERR_SUCCESS);
}

void peer_encrypt(struct bt_conn *conn, const uint8_t *key, size_t len) {
    pthread_mutex_lock(&bt_lock);
    struct bt_bond *bond = bt_bond_find(&conn->dst);
    // The length is tested before memcmp, so a short frame is never read past its end. A device
    // without a bond fails in the same way as one with a wrong key.
    bool ok = bond != nullptr && len == 16 && memcmp(bond->key, key, 16) == 0;
    if (ok) {
        conn->security = 2;
        conn->bonded = true;
        conn->security_requested = false;
        send_byte(conn->peer, ZN_RADIO_ENCRYPTED, 2);
        // The subscriptions stored with the bond apply again once the device has proved that it
        // holds the key.
        bt_gatt_ccc_restore(conn);
    }
    pthread_mutex_unlock(&bt_lock);
    if (ok) {
        notify_security(conn, BT_SECURITY_L2, BT_SECURITY_ERR_SUCCESS);
    } else {
        pair_fail(conn, BT_SECURITY_ERR_PIN_OR_KEY_MISSING, "key missing");
    }
}

// The frame is a 6-byte address, a byte that is nonzero for a random address, and an optional flag
// for accepting connections. A 7-byte hello therefore marks the device as not connectable.
void peer_hello(int peer, const uint8_t *data, size_t len) {
    if (len < 7) {
        return;
    }
    pthread_mutex_lock(&bt_lock);
    bt_host.hello[peer] = true;
    // Credits are unlimited until the device sends a credits frame, so a count from before this
    // hello doesn't carry over.
    bt_host.credits[peer] = BT_CREDITS_UNLIMITED;
    memcpy(bt_host.peer_addr[peer].a.val, data, 6);
    bt_host.peer_addr[peer].type = data[6] != 0 ? BT_ADDR_LE_RANDOM : BT_ADDR_LE_PUBLIC;
    bt_host.peer_connectable[peer] = len >= 8 && data[7] != 0;
    pthread_mutex_unlock(&bt_lock);
    bt_adv_report_to(peer);
}

void peer_gone(int peer) {
    pthread_mutex_lock(&bt_lock);
    bt_host.hello[peer] = false;
    struct bt_conn *conn = bt_conn_by_peer(peer);
    if (conn != nullptr && conn->state == BT_CONN_STATE_CONNECTING) {
        // The timeout handler is made to run now instead of failing the attempt here, because its
        // callbacks must not run under this lock.
        k_work_reschedule(&conn->timeout_work, K_NO_WAIT);
    } else if (conn != nullptr) {
        // No farewell is sent, since the device is no longer there to receive it.
        bt_conn_drop(conn, REASON_SUPERVISION_TIMEOUT, false);
    }
    pthread_mutex_unlock(&bt_lock);
}

// Frames that belong to an established link.
void link_frame(struct bt_conn *conn, uint8_t type, const uint8_t *data, size_t len) {
    switch (type) {
        case ZN_RADIO_DISCONNECT:
            pthread_mutex_lock(&bt_lock);
            // An empty frame is taken as an ordinary disconnection by the remote user.
            bt_conn_drop(conn, len >= 1 ? data[0] : BT_HCI_ERR_REMOTE_USER_TERM_CONN, false);
            pthread_mutex_unlock(&bt_lock);
            break;
        case ZN_RADIO_ATT:
            bt_att_recv(conn, data, len);
            break;
        case ZN_RADIO_PAIR_REQ:
            peer_pair_request(conn, len >= 1 && data[0] != 0);
            break;
        // The device reported the failure itself, so it's passed to the listeners without sending
        // a frame back, unlike in pair_fail.
        case ZN_RADIO_PAIR_FAIL: {
            enum bt_security_err reason = static_cast<enum bt_security_err>(len >= 1 ? data[0] : 9);
            conn->security_requested = false;
            notify_pairing(conn, false, false, reason);
            notify_security(conn, static_cast<bt_security_t>(conn->security), reason);
            break;
        }
        case ZN_RADIO_ENCRYPT:
            peer_encrypt(conn, data, len);
            break;
        default:
            break;
    }
}

}  // namespace

// The lock must be held. A slot that is disconnected but still referenced is skipped, so a device
// can connect again in another slot while the application keeps its old connection.
struct bt_conn *bt_conn_by_peer(int peer) {
    for (struct bt_conn &c : bt_host.conns) {
        if (c.refs > 0 && c.peer == peer &&
            (c.state == BT_CONN_STATE_CONNECTED || c.state == BT_CONN_STATE_CONNECTING)) {
            return &c;
        }
    }
    return nullptr;
}

void bt_conn_notify_connected(struct bt_conn *conn, uint8_t err) {
    each_conn_cb([&](const struct bt_conn_cb *cb) {
        if (cb->connected != nullptr) {
            cb->connected(conn, err);
        }
    });
}

// Called with the lock held: the link is gone; the disconnected callback follows on the system
// work queue, which then drops the host's reference.
void bt_conn_drop(struct bt_conn *conn, uint8_t reason, bool tell_peer) {
    // A link that's already down is left alone. This keeps the work from being submitted twice for
    // one link, which would drop the host's reference twice.
    if (conn->state != BT_CONN_STATE_CONNECTED && conn->state != BT_CONN_STATE_DISCONNECTING) {
        return;
    }
    if (tell_peer) {
        send_byte(conn->peer, ZN_RADIO_DISCONNECTED, reason);
    }
    conn->state = BT_CONN_STATE_DISCONNECTED;
    // The device gets the caller's reason but the local listeners get 0x16: after
    // bt_conn_disconnect(conn, 0x13) the frame says 0x13 and the callback says 0x16.
    conn->disconnect_reason = tell_peer ? REASON_LOCAL_HOST_TERM : reason;
    bt_att_conn_reset(conn);
    bt_gatt_ccc_forget_link(conn);
    k_work_submit(&conn->disconnected_work);
}

void bt_conn_peer_frame(int peer, uint8_t type, const uint8_t *data, size_t len) {
    // The peer number indexes the hello, address and credit arrays below, so it's checked once
    // here for all frame types.
    if (peer < 0 || peer >= ZN_RADIO_PEERS) {
        return;
    }
    switch (type) {
        case ZN_RADIO_HELLO:
            peer_hello(peer, data, len);
            return;
        case ZN_RADIO_SCAN:
            bt_adv_report_to(peer);
            return;
        case ZN_RADIO_CONNECT:
            peer_connect(peer);
            return;
        case ZN_RADIO_ACCEPT:
            peer_accept(peer, len >= 1 && data[0] != 0);
            return;
        case ZN_RADIO_CREDITS:
            if (len >= 2) {
                // The count comes low byte first: 0x2c 0x01 gives 300.
                bt_host.credits[peer] = static_cast<uint16_t>(data[0] | data[1] << 8);
            }
            return;
        case ZN_RADIO_ADV_REPORT:
            bt_scan_report(peer, data, len);
            return;
        case ZN_RADIO_PEER_GONE:
            peer_gone(peer);
            return;
        default:
            break;
    }
    pthread_mutex_lock(&bt_lock);
    struct bt_conn *conn = bt_conn_by_peer(peer);
    // The remaining types need an established link; during a connection attempt they are dropped.
    bool up = conn != nullptr && conn->state == BT_CONN_STATE_CONNECTED;
    if (up) {
        // The frame may end the link, and the work queue then drops the host's reference. This one
        // keeps the slot from being reused until link_frame returns.
        bt_conn_ref(conn);
    }
    pthread_mutex_unlock(&bt_lock);
    if (up) {
        link_frame(conn, type, data, len);
        bt_conn_unref(conn);
    }
}

// The caller must already hold a reference or the lock on a live link. At 0 the slot is free and
// may soon belong to another device, so counting up from there is fatal.
struct bt_conn *bt_conn_ref(struct bt_conn *conn) {
    pthread_mutex_lock(&bt_lock);
    if (conn->refs <= 0) {
        k_panic();  // a reference to a freed link
    }
    conn->refs++;
    pthread_mutex_unlock(&bt_lock);
    return conn;
}

void bt_conn_unref(struct bt_conn *conn) {
    pthread_mutex_lock(&bt_lock);
    if (conn->refs <= 0) {
        k_panic();  // released more often than taken
    }
    // Reaching 0 frees the slot for conn_alloc. Nothing is cleared here, as the next allocation
    // resets the fields.
    conn->refs--;
    pthread_mutex_unlock(&bt_lock);
}

int bt_conn_get_info(const struct bt_conn *conn, struct bt_conn_info *info) {
    pthread_mutex_lock(&bt_lock);
    int r = conn->refs > 0 ? 0 : -ENOTCONN;
    info->type = 1;
    info->role = conn->role;
    info->id = 0;
    info->state = conn->state;
    // Points into the slot and isn't a copy, so it's valid only while the caller holds a
    // reference. The same goes for bt_conn_get_dst.
    info->le.dst = &conn->dst;
    info->le.interval = 24;
    pthread_mutex_unlock(&bt_lock);
    return r;
}

const bt_addr_le_t *bt_conn_get_dst(const struct bt_conn *conn) { return &conn->dst; }
uint8_t bt_conn_index(const struct bt_conn *conn) { return conn->index; }

int bt_conn_disconnect(struct bt_conn *conn, uint8_t reason) {
    pthread_mutex_lock(&bt_lock);
    int r = 0;
    if (conn->state == BT_CONN_STATE_CONNECTED) {
        bt_conn_drop(conn, reason, true);
    } else if (conn->state == BT_CONN_STATE_CONNECTING) {
        // Cancelling an attempt ends in a connected callback with an error, not a disconnected
        // one, and the reason given is unused.
        k_work_reschedule(&conn->timeout_work, K_NO_WAIT);
    } else {
        r = -ENOTCONN;
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

// This only asks. A return of 0 means that the request was sent or the level is already reached;
// the outcome comes later through security_changed.
int bt_conn_set_security(struct bt_conn *conn, bt_security_t sec) {
    pthread_mutex_lock(&bt_lock);
    int r = 0;
    if (conn->state != BT_CONN_STATE_CONNECTED) {
        r = -ENOTCONN;
    } else if (conn->security < sec) {
        // This flag lets peer_pair_request accept a pairing while the pairing window is closed.
        conn->security_requested = true;
        zn_radio_send(conn->peer, ZN_RADIO_SEC_REQ, nullptr, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

bt_security_t bt_conn_get_security(const struct bt_conn *conn) { return static_cast<bt_security_t>(conn->security); }

// Nothing is sent; with the flag cleared, a pairing request that still arrives is refused unless
// the window is open.
int bt_conn_auth_cancel(struct bt_conn *conn) {
    pthread_mutex_lock(&bt_lock);
    conn->security_requested = false;
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

int bt_conn_auth_info_cb_register(struct bt_conn_auth_info_cb *cb) {
    pthread_mutex_lock(&bt_lock);
    for (struct bt_conn_auth_info_cb *p = bt_host.auth_info_cbs; p != nullptr; p = p->next) {
        // Adding a record twice would make the list loop: if it's the head, its next would point
        // to itself and notify_pairing would never end.
        if (p == cb) {
            pthread_mutex_unlock(&bt_lock);
            return -EALREADY;
        }
    }
    // The record itself becomes the list node, so it must outlive its registration. New ones go in
    // front and are called first.
    cb->next = bt_host.auth_info_cbs;
    bt_host.auth_info_cbs = cb;
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

// A central connection: the remote device with that address is asked and answers (ACCEPT); with
// no such device the attempt times out.
int bt_conn_le_create(const bt_addr_le_t *peer, const struct bt_conn_le_create_param *create_param,
                      const struct bt_le_conn_param *conn_param, struct bt_conn **conn_out) {
    (void)conn_param;
    if (!bt_host.ready) {
        return -EAGAIN;
    }
    pthread_mutex_lock(&bt_lock);
    // Stays -1 when no known device matches. Since real peers count from 0, such an attempt
    // matches no frame and holds its slot until the timeout.
    int target = -1;
    for (int i = 0; i < ZN_RADIO_PEERS; i++) {
        if (bt_host.hello[i] && bt_host.peer_connectable[i] && bt_conn_by_peer(i) == nullptr &&
            memcmp(bt_host.peer_addr[i].a.val, peer->a.val, 6) == 0 && bt_host.peer_addr[i].type == peer->type) {
            target = i;
        }
    }
    struct bt_conn *conn = conn_alloc(target, BT_CONN_ROLE_CENTRAL, peer);
    if (conn == nullptr) {
        pthread_mutex_unlock(&bt_lock);
        return -ENOMEM;
    }
    // There are now two references: the host's, dropped when the attempt fails or the link ends,
    // and the caller's, which the caller must release with bt_conn_unref.
    conn->refs++;  // the caller's reference
    // The timeout counts in units of 10 ms, so 500 gives 5000 ms; null parameters or 0 give 3000
    // ms.
    uint32_t ms = create_param != nullptr && create_param->timeout != 0 ? create_param->timeout * 10u : 3000u;
    k_work_reschedule(&conn->timeout_work, K_MSEC(ms));
    if (target >= 0) {
        zn_radio_send(target, ZN_RADIO_CONNECT_IND, nullptr, 0, nullptr, 0);
    }
    pthread_mutex_unlock(&bt_lock);
    *conn_out = conn;
    return 0;
}

