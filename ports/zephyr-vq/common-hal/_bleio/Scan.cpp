// Scanning: the host's scan callbacks append compact records to the adapter's active results.
#include <errno.h>
#include <math.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-module/_bleio/ScanResults.h"
#include "supervisor/shared/tick.h"

// Runs one scan at a time and passes what the host hears to a results object. Starting a scan
// publishes that object here, the receive callback appends to it, and a timeout or a stop marks it
// done and clears this pointer, after which callbacks find null and do nothing. The adapter's
// scan_results keeps the same object for the program's side and outlives a timeout, so the next
// start has to look at its done flag. The pointer is volatile because the host's callbacks change
// it outside the program's flow.
static bleio_scanresults_obj_t *volatile active_scan_results;
// The callbacks are registered once and stay with the host across scans.
static bool scan_callbacks_registered;

static void scan_recv_cb(const struct bt_le_scan_recv_info *info, struct net_buf_simple *buf) {
    // Read once into a local, so a stop between the test and the use cannot turn it into null.
    bleio_scanresults_obj_t *results = active_scan_results;
    if (results == nullptr || info == nullptr || buf == nullptr) {
        return;
    }
    // A report without an address is recorded with six zero bytes.
    uint8_t address[6] = {0};
    if (info->addr != nullptr) {
        memcpy(address, info->addr->a.val, 6);
    }
    shared_module_bleio_scanresults_append(results, supervisor_ticks_ms64(), (info->adv_props & 0x01) != 0,
                                           (info->adv_props & 0x08) != 0, info->rssi, address,
                                           bleio_address_type_from_zephyr(info->addr), buf->data, buf->len);
}

// The adapter's own reference is left alone here; start_scan drops it when it finds the results
// done.
static void scan_timeout_cb(void) {
    bleio_scanresults_obj_t *results = active_scan_results;
    if (results != nullptr) {
        shared_module_bleio_scanresults_set_done(results, true);
    }
    active_scan_results = nullptr;
}

// Static because the host keeps a pointer to this record after registration.
static struct bt_le_scan_cb scan_callbacks = {scan_recv_cb, scan_timeout_cb, nullptr};

void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self) {
    if (self->scan_results == ZN_OBJ_NULL || self->scan_results == zn_const_none) {
        return;
    }
    // The host stops before the results are detached and marked done. The return value is not
    // used, since a scan that has already timed out has nothing left to stop.
    bt_le_scan_stop();
    active_scan_results = nullptr;
    shared_module_bleio_scanresults_set_done(static_cast<bleio_scanresults_obj_t *>(ZN_OBJ_TO_PTR(self->scan_results)),
                                             true);
    self->scan_results = ZN_OBJ_NULL;
}

zn_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, uint8_t *prefixes, size_t prefix_length,
                                             bool extended, zn_int_t buffer_size, zn_float_t timeout,
                                             zn_float_t interval, zn_float_t window, zn_int_t minimum_rssi,
                                             bool active) {
    (void)extended;
    // Finished results are just let go, while a scan still running is stopped first, so its reader
    // sees it end.
    if (self->scan_results != ZN_OBJ_NULL && self->scan_results != zn_const_none) {
        bleio_scanresults_obj_t *old = static_cast<bleio_scanresults_obj_t *>(ZN_OBJ_TO_PTR(self->scan_results));
        if (shared_module_bleio_scanresults_get_done(old)) {
            self->scan_results = ZN_OBJ_NULL;
        } else {
            common_hal_bleio_adapter_stop_scan(self);
        }
    }
    bleio_scanresults_obj_t *results =
        shared_module_bleio_new_scanresults(static_cast<size_t>(buffer_size), prefixes, prefix_length, minimum_rssi);
    self->scan_results = ZN_OBJ_FROM_PTR(results);
    // Published before the host starts, so the first reports are not lost. Each later failure has
    // to take back both this and scan_results.
    active_scan_results = results;
    if (!scan_callbacks_registered) {
        int err = bt_le_scan_cb_register(&scan_callbacks);
        // -EEXIST means the record is already registered, which is as good as success.
        if (err != 0 && err != -EEXIST) {
            self->scan_results = ZN_OBJ_NULL;
            active_scan_results = nullptr;
            bleio_raise_zephyr_error(err);
        }
        scan_callbacks_registered = true;
    }
    struct bt_le_scan_param param = {};
    param.type = active ? BT_LE_SCAN_TYPE_ACTIVE : BT_LE_SCAN_TYPE_PASSIVE;
    // Seconds become units of 0.625 ms, with 0.5 added to round: 0.1 s gives 160.5, stored as 160.
    param.interval = static_cast<uint16_t>(interval / 0.000625f + 0.5f);
    param.window = static_cast<uint16_t>(window / 0.000625f + 0.5f);
    // A timeout that is not positive leaves param.timeout at 0, which means scanning until
    // stopped.
    if (timeout > 0) {
        float units = timeout * 100.0f + 0.5f;
        // Units are 10 ms in a 16-bit field, so 2.5 s becomes 250. Whatever fails this test is
        // above 655 s, so the range check below raises.
        if (!(units <= 65535.0f)) {
            self->scan_results = ZN_OBJ_NULL;
            active_scan_results = nullptr;
            zn_arg_validate_float_range(timeout, 0, 655, ZN_QSTR_timeout);
        }
        // A timeout of 0.001 s comes to 0.6 and would be cut to 0, meaning no timeout at all, so
        // it is raised to one unit.
        param.timeout = static_cast<uint16_t>(units < 1.0f ? 1.0f : units);
    }
    // No callback is passed here because reports arrive through scan_callbacks.
    int err = bt_le_scan_start(&param, nullptr);
    if (err != 0) {
        self->scan_results = ZN_OBJ_NULL;
        active_scan_results = nullptr;
        bleio_raise_zephyr_error(err);
    }
    return ZN_OBJ_FROM_PTR(results);
}
