// The GATT server database of our own host layer: services registered at run time as attribute
// arrays that the caller owns (the host keeps pointers to them until they are unregistered), the
// stock attribute readers and writers, the managed client configuration, notifications and the
// MTU exchange.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/bluetooth/addr.h>
#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/uuid.h>

enum {
    BT_GATT_PERM_NONE = 0,
    BT_GATT_PERM_READ = 1u << 0,
    BT_GATT_PERM_WRITE = 1u << 1,
    BT_GATT_PERM_READ_ENCRYPT = 1u << 2,
    BT_GATT_PERM_WRITE_ENCRYPT = 1u << 3,
    BT_GATT_PERM_READ_AUTHEN = 1u << 4,
    BT_GATT_PERM_WRITE_AUTHEN = 1u << 5,
    BT_GATT_PERM_PREPARE_WRITE = 1u << 6,
    BT_GATT_PERM_READ_LESC = 1u << 7,
    BT_GATT_PERM_WRITE_LESC = 1u << 8,
};

enum {
    BT_GATT_CHRC_BROADCAST = 0x01,
    BT_GATT_CHRC_READ = 0x02,
    BT_GATT_CHRC_WRITE_WITHOUT_RESP = 0x04,
    BT_GATT_CHRC_WRITE = 0x08,
    BT_GATT_CHRC_NOTIFY = 0x10,
    BT_GATT_CHRC_INDICATE = 0x20,
};

enum {
    BT_GATT_CCC_NOTIFY = 0x0001,
    BT_GATT_CCC_INDICATE = 0x0002,
};

// ATT error codes, returned negated by the attribute callbacks (BT_GATT_ERR).
enum {
    BT_ATT_ERR_INVALID_HANDLE = 0x01,
    BT_ATT_ERR_READ_NOT_PERMITTED = 0x02,
    BT_ATT_ERR_WRITE_NOT_PERMITTED = 0x03,
    BT_ATT_ERR_INVALID_PDU = 0x04,
    BT_ATT_ERR_AUTHENTICATION = 0x05,
    BT_ATT_ERR_NOT_SUPPORTED = 0x06,
    BT_ATT_ERR_INVALID_OFFSET = 0x07,
    BT_ATT_ERR_ATTRIBUTE_NOT_FOUND = 0x0a,
    BT_ATT_ERR_ATTRIBUTE_NOT_LONG = 0x0b,
    BT_ATT_ERR_INVALID_ATTRIBUTE_LEN = 0x0d,
    BT_ATT_ERR_UNLIKELY = 0x0e,
    BT_ATT_ERR_INSUFFICIENT_ENCRYPTION = 0x0f,
    BT_ATT_ERR_UNSUPPORTED_GROUP_TYPE = 0x10,
};
#define BT_GATT_ERR(att_err) (-(att_err))

#define BT_GATT_WRITE_FLAG_CMD (1u << 1)

struct bt_gatt_attr;
typedef ssize_t (*bt_gatt_attr_read_func_t)(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf,
                                            uint16_t len, uint16_t offset);
typedef ssize_t (*bt_gatt_attr_write_func_t)(struct bt_conn *conn, const struct bt_gatt_attr *attr, const void *buf,
                                             uint16_t len, uint16_t offset, uint8_t flags);

struct bt_gatt_attr {
    const struct bt_uuid *uuid;
    bt_gatt_attr_read_func_t read;
    bt_gatt_attr_write_func_t write;
    void *user_data;
    uint16_t handle;
    uint16_t perm : 15;
};

struct bt_gatt_service {
    struct bt_gatt_attr *attrs;
    size_t attr_count;
    struct bt_gatt_service *next;  // the host's list of registered services
};

// Value of a characteristic declaration.
struct bt_gatt_chrc {
    const struct bt_uuid *uuid;
    uint16_t value_handle;
    uint8_t properties;
};

// The managed client characteristic configuration: one entry per link the host can hold.
#define BT_GATT_CCC_MAX 8
struct bt_gatt_ccc_cfg {
    uint8_t id;
    bt_addr_le_t peer;
    uint16_t value;
};
struct _bt_gatt_ccc {
    struct bt_gatt_ccc_cfg cfg[BT_GATT_CCC_MAX];
    uint16_t value;
    void (*cfg_changed)(const struct bt_gatt_attr *attr, uint16_t value);
    ssize_t (*cfg_write)(struct bt_conn *conn, const struct bt_gatt_attr *attr, uint16_t value);
    bool (*cfg_match)(struct bt_conn *conn, const struct bt_gatt_attr *attr);
};

int bt_gatt_service_register(struct bt_gatt_service *svc);
int bt_gatt_service_unregister(struct bt_gatt_service *svc);

ssize_t bt_gatt_attr_read(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t buf_len,
                          uint16_t offset, const void *value, uint16_t value_len);
ssize_t bt_gatt_attr_read_service(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                                  uint16_t offset);
ssize_t bt_gatt_attr_read_chrc(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                               uint16_t offset);
ssize_t bt_gatt_attr_read_ccc(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                              uint16_t offset);
ssize_t bt_gatt_attr_write_ccc(struct bt_conn *conn, const struct bt_gatt_attr *attr, const void *buf, uint16_t len,
                               uint16_t offset, uint8_t flags);
ssize_t bt_gatt_attr_read_cud(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len,
                              uint16_t offset);

typedef void (*bt_gatt_complete_func_t)(struct bt_conn *conn, void *user_data);
struct bt_gatt_notify_params {
    const struct bt_uuid *uuid;
    const struct bt_gatt_attr *attr;
    const void *data;
    uint16_t len;
    bt_gatt_complete_func_t func;
    void *user_data;
};
// Notifies conn, or every link that enabled notifications when conn is null. -ENOMEM when the
// controller has no transmit buffer for now; the completion runs on the system work queue.
int bt_gatt_notify_cb(struct bt_conn *conn, struct bt_gatt_notify_params *params);

struct bt_gatt_exchange_params {
    void (*func)(struct bt_conn *conn, uint8_t err, struct bt_gatt_exchange_params *params);
};
int bt_gatt_exchange_mtu(struct bt_conn *conn, struct bt_gatt_exchange_params *params);
uint16_t bt_gatt_get_mtu(struct bt_conn *conn);

// The host's ATT MTU (asked for in every exchange).
#define BT_ATT_MTU_MAX 251

// ---- The board as a GATT client, at the ATT level ----
// The response PDU to one request of the board (null, 0 when the link dropped first); called on
// the receive work queue.
typedef void (*bt_att_rsp_func_t)(struct bt_conn *conn, const uint8_t *rsp, size_t len, void *user_data);
// Sends a request; one may wait per link (-EBUSY otherwise).
int bt_att_request(struct bt_conn *conn, const uint8_t *pdu, size_t len, bt_att_rsp_func_t func, void *user_data);
// Sends a command (no response).
int bt_att_command(struct bt_conn *conn, const uint8_t *pdu, size_t len);
// Notifications and indications of the peer's characteristics; called on the receive work queue.
typedef void (*bt_att_notify_func_t)(struct bt_conn *conn, uint16_t handle, const uint8_t *data, size_t len);
void bt_att_set_notify_func(bt_att_notify_func_t func);
