// Links of our own Bluetooth LE host layer: reference-counted link objects, connection callbacks,
// security and pairing.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/bluetooth/addr.h>
#include <zephyr/kernel.h>

// Lets code open, inspect, secure and close Bluetooth LE links through an opaque pointer. Events
// come back through two kinds of callback record: constant entries placed in a linker section for
// link and security changes, and records registered at run time for pairing and bond results. A
// link pointer kept beyond a callback needs its own reference.
struct bt_conn;

enum bt_conn_state {
    BT_CONN_STATE_DISCONNECTED = 0,
    BT_CONN_STATE_CONNECTING = 1,
    BT_CONN_STATE_CONNECTED = 2,
    BT_CONN_STATE_DISCONNECTING = 3,
};

enum bt_conn_role {
    BT_CONN_ROLE_CENTRAL = 0,
    BT_CONN_ROLE_PERIPHERAL = 1,
};

typedef enum {
    BT_SECURITY_L0 = 0,
    BT_SECURITY_L1 = 1,
    BT_SECURITY_L2 = 2,
    BT_SECURITY_L3 = 3,
    BT_SECURITY_L4 = 4,
} bt_security_t;

// The values have gaps (3, 4, 7 and 8), so they can't index a dense table.
enum bt_security_err {
    BT_SECURITY_ERR_SUCCESS = 0,
    BT_SECURITY_ERR_AUTH_FAIL = 1,
    BT_SECURITY_ERR_PIN_OR_KEY_MISSING = 2,
    BT_SECURITY_ERR_PAIR_NOT_SUPPORTED = 5,
    BT_SECURITY_ERR_PAIR_NOT_ALLOWED = 6,
    BT_SECURITY_ERR_UNSPECIFIED = 9,
};

struct bt_conn_le_info {
    // A pointer, not a copy: copy the address itself if it must outlast the link.
    const bt_addr_le_t *dst;
    // In units of 1.25 ms, so 24 means 30 ms.
    uint16_t interval;
};

struct bt_conn_info {
    uint8_t type;
    uint8_t role;
    uint8_t id;
    enum bt_conn_state state;
    struct bt_conn_le_info le;
};

// Each reference taken here must be given back with one bt_conn_unref.
struct bt_conn *bt_conn_ref(struct bt_conn *conn);
void bt_conn_unref(struct bt_conn *conn);
int bt_conn_get_info(const struct bt_conn *conn, struct bt_conn_info *info);
const bt_addr_le_t *bt_conn_get_dst(const struct bt_conn *conn);
uint8_t bt_conn_index(const struct bt_conn *conn);
#define BT_HCI_ERR_REMOTE_USER_TERM_CONN 0x13
#define BT_HCI_ERR_CONN_LIMIT_EXCEEDED 0x09
#define BT_HCI_ERR_CONN_FAIL_TO_ESTAB 0x3e
int bt_conn_disconnect(struct bt_conn *conn, uint8_t reason);

int bt_conn_set_security(struct bt_conn *conn, bt_security_t sec);
bt_security_t bt_conn_get_security(const struct bt_conn *conn);
int bt_conn_auth_cancel(struct bt_conn *conn);

struct bt_conn_le_create_param {
    uint32_t options;
    // Scan interval and window count 0.625 ms units (96 is 60 ms); the window can't exceed the
    // interval.
    uint16_t interval;
    uint16_t window;
    uint16_t interval_coded;
    uint16_t window_coded;
    uint16_t timeout;  // units of 10 ms; 0: the host's default
};

// Intervals are in 1.25 ms units, timeout in 10 ms units. The timeout must exceed twice (1 +
// latency) times the longest interval: with interval_max 40 (50 ms) and latency 4 that is 500 ms,
// so timeout must be above 50.
struct bt_le_conn_param {
    uint16_t interval_min;
    uint16_t interval_max;
    uint16_t latency;
    uint16_t timeout;
};

int bt_conn_le_create(const bt_addr_le_t *peer, const struct bt_conn_le_create_param *create_param,
                      const struct bt_le_conn_param *conn_param, struct bt_conn **conn);

// Connection callbacks: connected and security changed run on the receive work queue,
// disconnected on the system work queue.
struct bt_conn_cb {
    // A nonzero err means that no link was established.
    void (*connected)(struct bt_conn *conn, uint8_t err);
    void (*disconnected)(struct bt_conn *conn, uint8_t reason);
    void (*security_changed)(struct bt_conn *conn, bt_security_t level, enum bt_security_err err);
};

// A static entry of the connection-callback list (a section the host walks).
#define BT_CONN_CB_DEFINE(name)                                                                     \
    extern const struct bt_conn_cb name;                                                            \
    __attribute__((section("zn_bt_conn_cbs"), used, aligned(__alignof__(struct bt_conn_cb))))        \
    const struct bt_conn_cb name

// The record is its own list node through next, so it must be writable and stay alive while
// registered.
struct bt_conn_auth_info_cb {
    void (*pairing_complete)(struct bt_conn *conn, bool bonded);
    void (*pairing_failed)(struct bt_conn *conn, enum bt_security_err reason);
    void (*bond_deleted)(uint8_t id, const bt_addr_le_t *peer);
    struct bt_conn_auth_info_cb *next;
};
int bt_conn_auth_info_cb_register(struct bt_conn_auth_info_cb *cb);
