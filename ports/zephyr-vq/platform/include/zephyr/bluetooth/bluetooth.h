// Our own Bluetooth LE host layer for the host board: enable, identity, name, advertising and
// bonds. The host runs its work on its receive work queue and on the system work queue.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/bluetooth/addr.h>

typedef void (*bt_ready_cb_t)(int err);

// Starts the host synchronously when cb is null; -EALREADY when it already runs.
int bt_enable(bt_ready_cb_t cb);
bool bt_is_ready(void);

// Identity 0 only: fills up to *count addresses (at most one) and sets *count.
void bt_id_get(bt_addr_le_t *addrs, size_t *count);
// Creates the random static identity when none exists; returns its index (0) or a negative errno.
int bt_id_create(bt_addr_le_t *addr, uint8_t *irk);

#define BT_DEVICE_NAME_MAX 28
int bt_set_name(const char *name);
const char *bt_get_name(void);

// Advertising-data element.
struct bt_data {
    uint8_t type;
    uint8_t data_len;
    const uint8_t *data;
};

enum {
    BT_LE_ADV_OPT_NONE = 0,
    BT_LE_ADV_OPT_CONNECTABLE = 1u << 0,
    BT_LE_ADV_OPT_ONE_TIME = 1u << 1,
    BT_LE_ADV_OPT_CONN = BT_LE_ADV_OPT_CONNECTABLE | BT_LE_ADV_OPT_ONE_TIME,
    // Only identities on the accept list (the bonded peers) may connect.
    BT_LE_ADV_OPT_FILTER_CONN = 1u << 7,
    BT_LE_ADV_OPT_SCANNABLE = 1u << 9,
};

struct bt_le_adv_param {
    uint8_t id;
    uint8_t sid;
    uint8_t secondary_max_skip;
    uint32_t options;
    uint32_t interval_min;  // units of 0.625 ms
    uint32_t interval_max;
    const bt_addr_le_t *peer;
};

int bt_le_adv_start(const struct bt_le_adv_param *param, const struct bt_data *ad, size_t ad_len,
                    const struct bt_data *sd, size_t sd_len);
int bt_le_adv_stop(void);

// Bonds of an identity.
struct bt_bond_info {
    bt_addr_le_t addr;
};
void bt_foreach_bond(uint8_t id, void (*func)(const struct bt_bond_info *info, void *user_data), void *user_data);
// Removes the bond (and drops its link); a null address removes every bond.
int bt_unpair(uint8_t id, const bt_addr_le_t *addr);

// New pairing is accepted only while this window is open (the board's discovery mode), or on a
// link where this board asked for security itself.
void bt_le_pairing_window_set(bool open);
bool bt_le_pairing_window_get(void);

// ---- Scanning: advertising reports of remote devices, on the receive work queue ----
struct net_buf_simple {
    uint8_t *data;
    uint16_t len;
    uint16_t size;
};

#define BT_LE_SCAN_TYPE_PASSIVE 0x00
#define BT_LE_SCAN_TYPE_ACTIVE 0x01
#define BT_GAP_ADV_PROP_CONNECTABLE 0x01
#define BT_GAP_ADV_PROP_SCAN_RESPONSE 0x08

struct bt_le_scan_param {
    uint8_t type;
    uint32_t options;
    uint16_t interval;  // 0.625 ms units
    uint16_t window;
    uint16_t timeout;  // 10 ms units, 0: none
    uint16_t interval_coded;
    uint16_t window_coded;
};

struct bt_le_scan_recv_info {
    const bt_addr_le_t *addr;
    uint8_t sid;
    int8_t rssi;
    int8_t tx_power;
    uint8_t adv_type;
    uint16_t adv_props;
};

struct bt_le_scan_cb {
    void (*recv)(const struct bt_le_scan_recv_info *info, struct net_buf_simple *buf);
    void (*timeout)(void);
    struct bt_le_scan_cb *next;
};

int bt_le_scan_cb_register(struct bt_le_scan_cb *cb);
// cb must be null (reports go to the registered callbacks).
int bt_le_scan_start(const struct bt_le_scan_param *param, void *cb);
int bt_le_scan_stop(void);
