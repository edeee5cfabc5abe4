// Internals of our own Bluetooth LE host layer, shared by its parts: the host core (enable,
// identity, advertising, bonds, settings), the links (connection events, security, pairing) and
// the GATT server with its ATT engine. All host state is guarded by one recursive lock; the
// firmware's callbacks are called without it, except the attribute callbacks, which only copy.
#pragma once

#include <pthread.h>
#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/gatt.h>
#include <zephyr/kernel.h>
#include <zn_radio.h>

#define BT_MAX_CONN ZN_RADIO_PEERS
#define BT_MAX_BONDS 8
#define BT_CREDITS_UNLIMITED 0xFFFF

struct bt_conn {
    int refs;  // 0: free
    uint8_t index;
    int peer;  // the remote device's radio slot
    enum bt_conn_state state;
    uint8_t role;
    bt_addr_le_t dst;
    uint16_t mtu;
    uint8_t security;  // level 1 open, 2 encrypted
    bool security_requested;  // this board asked for security (pair())
    bool bonded;
    uint8_t disconnect_reason;
    struct bt_gatt_exchange_params *mtu_params;
    bt_att_rsp_func_t client_func;  // the board's own request to the peer, waiting for its response
    void *client_data;
    struct k_work_delayable timeout_work;  // central connection attempt
    struct k_work disconnected_work;       // the disconnected callback, on the system work queue
};

struct bt_bond {
    bool used;
    bt_addr_le_t addr;
    uint8_t key[16];
};

// A client configuration that a bonded peer wrote, restored when it comes back encrypted.
#define BT_MAX_STORED_CCC 32
struct bt_stored_ccc {
    bool used;
    bt_addr_le_t peer;
    uint16_t handle;
    uint16_t value;
};

struct bt_host {
    bool ready;
    bool identity_set;
    bt_addr_le_t identity;
    char name[BT_DEVICE_NAME_MAX + 1];
    bool advertising;
    uint32_t adv_options;
    bool pairing_window;
    uint16_t credits[ZN_RADIO_PEERS];
    bool hello[ZN_RADIO_PEERS];
    bt_addr_le_t peer_addr[ZN_RADIO_PEERS];
    bool peer_connectable[ZN_RADIO_PEERS];
    struct bt_conn conns[BT_MAX_CONN];
    struct bt_bond bonds[BT_MAX_BONDS];
    struct bt_stored_ccc stored_ccc[BT_MAX_STORED_CCC];
    struct bt_gatt_service *services;  // registered, in handle order
    struct bt_conn_auth_info_cb *auth_info_cbs;
};

extern struct bt_host bt_host;
extern pthread_mutex_t bt_lock;
extern struct k_work_q bt_rx_q;

// Settings file: identity and bonds.
void bt_settings_save(void);
struct bt_bond *bt_bond_find(const bt_addr_le_t *addr);

// Links (bt_conn.cpp).
void bt_conn_peer_frame(int peer, uint8_t type, const uint8_t *data, size_t len);
struct bt_conn *bt_conn_by_peer(int peer);
void bt_conn_notify_connected(struct bt_conn *conn, uint8_t err);
void bt_conn_drop(struct bt_conn *conn, uint8_t reason, bool tell_peer);

// GATT and ATT (bt_att.cpp).
void bt_att_recv(struct bt_conn *conn, const uint8_t *pdu, size_t len);
void bt_att_conn_reset(struct bt_conn *conn);
void bt_att_send(struct bt_conn *conn, const uint8_t *pdu, size_t len);
// Client configurations: a bonded link's are restored once it is encrypted; a link without a bond
// loses its own when it drops; a removed bond loses its stored ones (addr null: every bond's).
void bt_gatt_ccc_restore(struct bt_conn *conn);
void bt_gatt_ccc_store_link(struct bt_conn *conn);
void bt_gatt_ccc_forget_link(struct bt_conn *conn);
void bt_gatt_ccc_forget_bond(const bt_addr_le_t *addr);

// Scanning (bt_scan.cpp): a remote device's advertisement, delivered while the board scans.
void bt_scan_report(int peer, const uint8_t *data, size_t len);

// The board as a GATT client (bt_gatt_client.cpp): responses to its requests, and notifications
// of the peer's characteristics; called with the lock held.
void bt_att_client_rsp(struct bt_conn *conn, const uint8_t *pdu, size_t len);
void bt_att_client_notify(struct bt_conn *conn, const uint8_t *pdu, size_t len);
