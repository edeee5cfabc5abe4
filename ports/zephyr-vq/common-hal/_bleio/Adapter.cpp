// The adapter: enable, identity, name, advertising and the vendor transmit-power command.
#include <errno.h>
#include <string.h>
#include <zephyr/bluetooth/hci.h>
#include <zephyr/settings/settings.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/settings.h"

// Runs the single static BLE adapter on Zephyr's host stack: stack start, identity address, device
// name, transmit power and advertising. Enabling starts the stack, obtains an identity, then sets
// the name, and raises the enabled flag last. Advertising has two entries that share one pair of
// flags: the underscore function returns positive errno values and marks the advertiser as
// internal, while the public one raises exceptions, displaces an internal advertiser and marks the
// new one as the program's. The user reset stops scanning and advertising and drops object
// references that the collector hook would otherwise keep alive.
extern void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self) __attribute__((weak));
void bleio_pairing_window_decide(void);

bleio_adapter_obj_t common_hal_bleio_adapter_obj;
bool ble_adapter_enabled;
// The second flag has meaning only while the first is set: it tells an advertiser that the public
// start may replace from one that it must refuse to replace.
volatile bool ble_advertising, ble_advertising_internal;

// The elements hold pointers into the storage arrays below, so each list must be filled together
// with its own storage.
static struct bt_data adv_data[16], scan_resp_data[16];
static uint8_t adv_data_storage[31], scan_resp_storage[31];

// raise_zephyr_error for an error known to be nonzero (so it never returns).
void bleio_raise_zephyr_error(int err) {
    raise_zephyr_error(err);
    // Zephyr errors are negative, OSError carries the positive number: -12 is raised as 12.
    zn_raise_OSError(-err);
}

static void stop_scan(bleio_adapter_obj_t *self) {
    if (common_hal_bleio_adapter_stop_scan) {
        common_hal_bleio_adapter_stop_scan(self);
    }
}

// Returns 0 or a negative errno and can be called repeatedly. Disabling the adapter leaves the
// stack running, so a later enable normally returns at the first check.
int bleio_adapter_ensure_stack_ready(void) {
    if (bt_is_ready()) {
        return 0;
    }
    int err = bt_enable(nullptr);
    if (err != 0 && err != -EALREADY) {
        return err;
    }
    // Must follow bt_enable: the Bluetooth settings handlers restore stored identities into an
    // enabled stack, and ensure_identity creates a new one only if none was restored.
    settings_load();
    return 0;
}

// 0, or the negative errno of creating the identity.
static int ensure_identity(bt_addr_le_t *addr) {
    // The count is the array's capacity going in and the number of identities coming out, which is
    // why it is set to 1 again before the second read.
    size_t count = 1;
    bt_id_get(addr, &count);
    if (count == 0 || bt_addr_le_eq(addr, BT_ADDR_LE_ANY)) {
        int r = bt_id_create(nullptr, nullptr);
        if (r < 0) {
            return r;
        }
        count = 1;
        bt_id_get(addr, &count);
    }
    return 0;
}

uint8_t bleio_address_type_from_zephyr(const bt_addr_le_t *addr) {
    if (addr == nullptr) {
        return BLEIO_ADDRESS_TYPE_PUBLIC;
    }
    if (addr->type != BT_ADDR_LE_RANDOM && addr->type != BT_ADDR_LE_RANDOM_ID && addr->type != BT_ADDR_LE_UNRESOLVED) {
        return BLEIO_ADDRESS_TYPE_PUBLIC;
    }
    // Addresses are stored least significant byte first, so byte 5 holds the two type bits. A top
    // byte of 0x5A shifts to 1 and is resolvable, 0x12 is non-resolvable, and 0x80 or above is
    // reported as static.
    uint8_t top = addr->a.val[5];
    if ((top >> 6) == 1) {
        return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE;
    }
    return top < 0x40 ? BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE : BLEIO_ADDRESS_TYPE_RANDOM_STATIC;
}

void bleio_adapter_reset_name(bleio_adapter_obj_t *self) {
    char name[32];
    if (settings_get_str("VELVANEIO_BLE_NAME", name, sizeof name) == SETTINGS_OK) {
        common_hal_bleio_adapter_set_name(self, name);
        return;
    }
    bt_addr_le_t addr = {};
    ensure_identity(&addr);
    static const char hex[] = "0123456789abcdef";
    const uint8_t *b = addr.a.val;
    char def[] = "VELVANEIOxxxx";
    // The four x's at indexes 9 to 12 become the low two address bytes in hex, the higher one
    // first: b[1] = 0x3C and b[0] = 0xA5 give VELVANEIO3ca5.
    def[9] = hex[b[1] >> 4];
    def[10] = hex[b[1] & 15];
    def[11] = hex[b[0] >> 4];
    def[12] = hex[b[0] & 15];
    common_hal_bleio_adapter_set_name(self, def);
}

void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled) {
    if (enabled == ble_adapter_enabled) {
        return;
    }
    if (!enabled) {
        stop_scan(self);
        common_hal_bleio_adapter_stop_advertising(self);
        ble_adapter_enabled = false;
        return;
    }
    bleio_connections_clear_all();
    int err = bleio_adapter_ensure_stack_ready();
    if (err != 0) {
        bleio_raise_zephyr_error(err);
    }
    bt_addr_le_t addr;
    ensure_identity(&addr);
    bleio_pairing_window_decide();
    bleio_adapter_reset_name(self);
    // Set only after every step that can raise, so a failed enable leaves the adapter disabled and
    // the next attempt runs the whole sequence again.
    ble_adapter_enabled = true;
}

bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self) {
    (void)self;
    return ble_adapter_enabled;
}

bleio_address_obj_t *common_hal_bleio_adapter_get_address(bleio_adapter_obj_t *self) {
    bt_addr_le_t addr = {};
    int err = ensure_identity(&addr);
    if (err != 0) {
        bleio_raise_zephyr_error(err);
    }
    // The address object is embedded in the adapter, so each call refills and returns the same
    // object.
    self->address.base.type = &bleio_address_type;
    common_hal_bleio_address_construct(&self->address, addr.a.val, bleio_address_type_from_zephyr(&addr));
    return &self->address;
}

zn_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self) {
    (void)self;
    const char *name = bt_get_name();
    return zn_obj_new_str(name, strlen(name));
}

void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name) {
    (void)self;
    char cut[BT_DEVICE_NAME_MAX + 1];
    size_t len = strlen(name);
    if (len > BT_DEVICE_NAME_MAX) {
        len = BT_DEVICE_NAME_MAX;
        // Not inside a character: a split UTF-8 sequence would make the name unreadable as str.
        while (len > 0 && (static_cast<uint8_t>(name[len]) & 0xC0) == 0x80) {
            len--;
        }
    }
    memcpy(cut, name, len);
    cut[len] = 0;
    int err = bt_set_name(cut);
    if (err != 0) {
        bleio_raise_zephyr_error(err);
    }
}

// Copies at most len bytes without a terminator and returns the full length, so a result above len
// means truncation: a 13-byte name with len 8 copies 8 and returns 13.
uint16_t bleio_adapter_get_name(char *buf, uint16_t len) {
    const char *name = bt_get_name();
    size_t full = strlen(name);
    memcpy(buf, name, full < len ? full : len);
    return static_cast<uint16_t>(full);
}

int bleio_adapter_set_tx_power_noraise(int8_t tx_power) {
    struct net_buf *buf = bt_hci_cmd_alloc(K_TICKS(93750));
    if (buf == nullptr) {
        return -ENOMEM;
    }
    // Four parameter bytes: the handle type, a two-byte handle of 0, and the signed power in two's
    // complement, so -8 is sent as 0xF8.
    uint8_t *p = static_cast<uint8_t *>(net_buf_simple_add(buf, 4));
    p[0] = BT_HCI_VS_LL_HANDLE_TYPE_ADV;
    p[1] = 0;
    p[2] = 0;
    p[3] = static_cast<uint8_t>(tx_power);
    struct net_buf *rsp = nullptr;
    int err = bt_hci_cmd_send_sync(BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL, buf, &rsp);
    if (err == 0 && rsp != nullptr) {
        // The synchronous send consumes the command buffer but hands over a reference to the
        // response, which must be released or the buffer pool runs dry.
        net_buf_unref(rsp);
    }
    return err;
}

// Splits length-prefixed structures into host elements over storage; the element count, or -1
// when the data is invalid.
static int split_elements(const uint8_t *data, size_t len, struct bt_data *out, uint8_t *storage) {
    size_t i = 0, used = 0;
    int n = 0;
    while (i < len) {
        uint8_t l = data[i];
        if (l == 0) {
            i++;
            continue;
        }
        if (i + 1 + l > len || n == 16 || used + (l - 1u) > 31) {
            return -1;
        }
        memcpy(storage + used, data + i + 2, l - 1u);
        out[n].type = data[i + 1];
        out[n].data_len = static_cast<uint8_t>(l - 1);
        out[n].data = storage + used;
        used += l - 1u;
        n++;
        i += 1u + l;
    }
    return n == 0 ? -1 : n;
}

int _common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, float interval, const uint8_t *adv, uint16_t adv_len,
                                                const uint8_t *sr, uint16_t sr_len, int8_t tx_power,
                                                const bleio_address_obj_t *directed_to) {
    (void)self, (void)anonymous, (void)timeout, (void)interval, (void)directed_to;
    if (adv_len >= 32 || sr_len >= 32) {
        return EINVAL;
    }
    if (ble_advertising) {
        return EBUSY;
    }
    bt_addr_le_t addr;
    int err = ensure_identity(&addr);
    if (err != 0) {
        return -err;
    }
    int n_ad = split_elements(adv, adv_len, adv_data, adv_data_storage);
    if (n_ad < 0) {
        return EINVAL;
    }
    int n_sr = 0;
    if (sr_len != 0 && (n_sr = split_elements(sr, sr_len, scan_resp_data, scan_resp_storage)) < 0) {
        return EINVAL;
    }
    struct bt_le_adv_param param = {};
    if (connectable) {
        // Intervals are in units of 0.625 ms: 30 to 60 ms here, 100 to 150 ms for the other case.
        // Connectable advertising already answers scans, so only the non-connectable case needs
        // the scannable option, and only with a scan response.
        param.options = BT_LE_ADV_OPT_CONN;
        param.interval_min = 48;
        param.interval_max = 96;
    } else {
        param.options = n_sr != 0 ? BT_LE_ADV_OPT_SCANNABLE : 0;
        param.interval_min = 160;
        param.interval_max = 240;
    }
    // The result is ignored, so advertising starts even when the power command fails.
    bleio_adapter_set_tx_power_noraise(tx_power);
    err = bt_le_adv_start(&param, adv_data, static_cast<size_t>(n_ad), n_sr != 0 ? scan_resp_data : nullptr,
                          static_cast<size_t>(n_sr));
    if (err != 0) {
        return -err;
    }
    ble_advertising = true;
    ble_advertising_internal = true;
    return 0;
}

void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, float interval, zn_buffer_info_t *advertising_data,
                                                zn_buffer_info_t *scan_response_data, int8_t tx_power,
                                                const bleio_address_obj_t *directed_to) {
    // Checked before the casts to uint16_t below, which would turn a length of 65540 into 4 and
    // let it pass.
    if (advertising_data->len > 31 || scan_response_data->len > 31) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Data too large for advertisement packet"));
    }
    if (timeout != 0 || anonymous) {
        zn_raise_NotImplementedError(nullptr);
    }
    if (ble_advertising) {
        // An advertiser started by the program itself is refused with EALREADY; only an internal
        // one is stopped to make way.
        if (!ble_advertising_internal) {
            bleio_raise_zephyr_error(-EALREADY);
        }
        common_hal_bleio_adapter_stop_advertising(self);
    }
    int r = _common_hal_bleio_adapter_start_advertising(
        self, connectable, false, 0, interval, static_cast<const uint8_t *>(advertising_data->buf),
        static_cast<uint16_t>(advertising_data->len), static_cast<const uint8_t *>(scan_response_data->buf),
        static_cast<uint16_t>(scan_response_data->len), tx_power, directed_to);
    if (r == EINVAL) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Invalid advertising data"));
    }
    if (r != 0) {
        bleio_raise_zephyr_error(-r);
    }
    // The shared start function marked the advertiser as internal; clearing the mark makes it the
    // program's own, which a second start cannot replace.
    ble_advertising_internal = false;
}

void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self) {
    (void)self;
    // Without an active advertiser this does nothing, so disable and reset can call it
    // unconditionally.
    if (!ble_advertising) {
        return;
    }
    bt_le_adv_stop();
    ble_advertising = false;
    ble_advertising_internal = false;
}

bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self) {
    (void)self;
    return ble_advertising;
}

void common_hal_bleio_init(void) {
    common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
    bleio_connection_register_auth_callbacks();
}

void bleio_reset(void) { common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type; }

extern void supervisor_bluetooth_background(void) __attribute__((weak));

void bleio_user_reset(void) {
    bleio_adapter_obj_t *self = &common_hal_bleio_adapter_obj;
    if (ble_adapter_enabled) {
        stop_scan(self);
        common_hal_bleio_adapter_stop_advertising(self);
        bleio_connections_user_reset();
        // These fields are scanned as collector roots, so clearing them lets the finished run's
        // objects be freed.
        self->connection_objs = ZN_OBJ_NULL;
        self->scan_results = ZN_OBJ_NULL;
    }
    bleio_gattc_user_reset();  // no subscription outlives the run's objects
    bleio_packet_buffer_user_reset();
    bleio_service_unregister_retained();
    if (supervisor_bluetooth_background) {
        supervisor_bluetooth_background();
    }
}

void common_hal_bleio_gc_collect(void) {
    // The adapter is static storage outside the collected heap, so it is scanned word by word as
    // possible pointers; the size is therefore given in pointers, not bytes.
    gc_collect_root(reinterpret_cast<void **>(&common_hal_bleio_adapter_obj), sizeof(bleio_adapter_obj_t) / sizeof(void *));
    gc_collect_root(reinterpret_cast<void **>(bleio_connections), sizeof(bleio_connections) / (sizeof(void *)));
    bleio_service_gc_collect();
    bleio_packet_buffer_gc_collect();
    bleio_gattc_gc_collect();
}
