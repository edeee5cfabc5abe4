// The board as a GATT client over the ATT link: one request of its own may wait per link, and
// the peer's notifications go to the firmware's handler.
#include <errno.h>

#include "bt_internal.h"

namespace {
// One handler serves all links; until it is set, notifications are dropped.
bt_att_notify_func_t notify_func;
}

// A set client_func marks the link as busy until bt_att_client_rsp clears it. Returning 0 means
// only that the request was passed on; the answer comes through func.
int bt_att_request(struct bt_conn *conn, const uint8_t *pdu, size_t len, bt_att_rsp_func_t func, void *user_data) {
    pthread_mutex_lock(&bt_lock);
    int r = 0;
    if (conn->refs == 0 || conn->state != BT_CONN_STATE_CONNECTED) {
        r = -ENOTCONN;
    } else if (conn->client_func != nullptr) {
        r = -EBUSY;
    } else if (len == 0 || len > conn->mtu) {
        r = -EINVAL;
    } else {
        conn->client_func = func;
        conn->client_data = user_data;
        bt_att_send(conn, pdu, len);
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

// Expects no response and leaves client_func alone, so it may go out while a request is waiting.
int bt_att_command(struct bt_conn *conn, const uint8_t *pdu, size_t len) {
    pthread_mutex_lock(&bt_lock);
    int r = 0;
    if (conn->refs == 0 || conn->state != BT_CONN_STATE_CONNECTED) {
        r = -ENOTCONN;
    } else if (len == 0 || len > conn->mtu) {
        r = -EINVAL;
    } else {
        bt_att_send(conn, pdu, len);
    }
    pthread_mutex_unlock(&bt_lock);
    return r;
}

void bt_att_set_notify_func(bt_att_notify_func_t func) { notify_func = func; }

void bt_att_client_rsp(struct bt_conn *conn, const uint8_t *pdu, size_t len) {
    bt_att_rsp_func_t func = conn->client_func;
    if (func == nullptr) {
        return;  // nothing asked: dropped
    }
    // Cleared before the call, so func can issue the next request at once instead of getting
    // -EBUSY.
    conn->client_func = nullptr;
    func(conn, pdu, len, conn->client_data);
}

void bt_att_client_notify(struct bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len < 3) {
        return;
    }
    // An indication (0x1d) needs a confirmation (0x1e) before the peer may send another, so it is
    // answered even when no handler is set.
    if (pdu[0] == 0x1d) {
        uint8_t confirm = 0x1e;
        bt_att_send(conn, &confirm, 1);
    }
    if (notify_func != nullptr) {
        notify_func(conn, static_cast<uint16_t>(pdu[1] | pdu[2] << 8), pdu + 3, len - 3);
    }
}
