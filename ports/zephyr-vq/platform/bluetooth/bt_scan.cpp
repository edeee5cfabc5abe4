// Scanning: while the board scans, an advertisement that a remote device sends on the radio is
// reported to the registered scan callbacks (on the receive work queue) with the device's
// address; a scan with a time-out ends by itself on the system work queue.
#include <errno.h>
#include <string.h>

#include "bt_internal.h"

namespace {

// Holds one scanning flag for the whole board and a linked list of callbacks. A start sets the
// flag and may arm the time-out work; a stop or the time-out clears it, and a remote report is
// passed on only while it is set. The flag changes under bt_lock, while the callbacks run after
// the lock is released.
struct bt_le_scan_cb *scan_cbs;
bool scanning;
struct k_work_delayable timeout_work;
bool timeout_work_ready;

void scan_timeout_handler(struct k_work *work) {
    (void)work;
    pthread_mutex_lock(&bt_lock);
    bool was = scanning;
    scanning = false;
    pthread_mutex_unlock(&bt_lock);
    // The flag is read and cleared in one locked step, so a stop that came first wins and its scan
    // reports no time-out.
    if (!was) {
        return;
    }
    for (struct bt_le_scan_cb *cb = scan_cbs; cb != nullptr; cb = cb->next) {
        if (cb->timeout != nullptr) {
            cb->timeout();
        }
    }
}

}  // namespace

int bt_le_scan_cb_register(struct bt_le_scan_cb *cb) {
    pthread_mutex_lock(&bt_lock);
    for (struct bt_le_scan_cb *p = scan_cbs; p != nullptr; p = p->next) {
        if (p == cb) {
            pthread_mutex_unlock(&bt_lock);
            return -EEXIST;
        }
    }
    // The caller's own struct is linked in, not copied, so it must outlive its registration; the
    // newest entry is called first.
    cb->next = scan_cbs;
    scan_cbs = cb;
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

int bt_le_scan_start(const struct bt_le_scan_param *param, void *cb) {
    if (!bt_host.ready) {
        return -EAGAIN;
    }
    if (param == nullptr || cb != nullptr || param->interval < 4 || param->window < 4 ||
        param->window > param->interval) {
        return -EINVAL;
    }
    pthread_mutex_lock(&bt_lock);
    if (scanning) {
        pthread_mutex_unlock(&bt_lock);
        return -EALREADY;
    }
    scanning = true;
    if (!timeout_work_ready) {
        k_work_init_delayable(&timeout_work, scan_timeout_handler);
        timeout_work_ready = true;
    }
    pthread_mutex_unlock(&bt_lock);
    if (param->timeout != 0) {
        // The time-out counts in units of 10 ms: 300 gives 3000 ms. Zero leaves the scan running
        // until it is stopped.
        k_work_reschedule(&timeout_work, K_MSEC(param->timeout * 10));
    }
    return 0;
}

int bt_le_scan_stop(void) {
    pthread_mutex_lock(&bt_lock);
    bool was = scanning;
    scanning = false;
    pthread_mutex_unlock(&bt_lock);
    if (timeout_work_ready) {
        k_work_cancel_delayable(&timeout_work);
    }
    return was ? 0 : -EALREADY;
}

void bt_scan_report(int peer, const uint8_t *data, size_t len) {
    if (len < 2 || len - 2 > 255) {
        return;  // rssi, properties, at most 255 bytes of data
    }
    pthread_mutex_lock(&bt_lock);
    bool on = scanning && bt_host.hello[peer];
    // Copied under the lock, so every callback sees the same address even if the peer changes
    // meanwhile.
    bt_addr_le_t addr = bt_host.peer_addr[peer];
    pthread_mutex_unlock(&bt_lock);
    if (!on) {
        return;
    }
    uint8_t payload[255];
    memcpy(payload, data + 2, len - 2);
    struct net_buf_simple buf = {payload, static_cast<uint16_t>(len - 2), sizeof payload};
    struct bt_le_scan_recv_info info = {};
    info.addr = &addr;
    info.rssi = static_cast<int8_t>(data[0]);
    info.tx_power = 127;
    info.adv_props = data[1];
    for (struct bt_le_scan_cb *cb = scan_cbs; cb != nullptr; cb = cb->next) {
        if (cb->recv != nullptr) {
            // Parsing a buffer moves its data pointer and length, so each callback gets its own
            // header; the payload bytes are shared.
            struct net_buf_simple copy = buf;
            cb->recv(&info, &copy);
        }
    }
}
