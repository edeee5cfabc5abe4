// The Bluetooth LE workflow. At boot it decides whether it runs and whether the board is
// discoverable (the BOOT button or a reset during a one-second LED window asks for discovery);
// then it keeps the board advertising whenever no host is linked (publicly with its name while
// discoverable and unbonded, else privately for a bonded host), drives the file-transfer service
// while a host is linked and reports its state on the status bar. Everything runs on the main
// thread.
#include "supervisor/shared/bluetooth/bluetooth.h"

#include <string.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/nlr.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/bluetooth/file_transfer.h"
#include "supervisor/shared/bluetooth/serial.h"
#include "supervisor/shared/bluetooth/workflow_objects.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"


// supervisor_bluetooth_init decides workflow_state, supervisor_start_bluetooth acts on it by
// bringing up the adapter and the services, and supervisor_bluetooth_background does nothing until
// that has succeeded. Each background pass compares the link with was_connected to notice a
// connect or a drop, and starts advertising when neither a link nor its own advertising is up. The
// status functions compare too: supervisor_bluetooth_status saves what it printed, and
// supervisor_bluetooth_status_dirty reports when the present state differs from that.
static const uint8_t public_advertising_data[31] = {
    0x02, 0x01, 0x06,                                      // flags
    0x02, 0x0a, 0xec,                                      // transmit power -20 dBm
    0x03, 0x02, 0xc4, 0xf1,                                // 16-bit service: file transfer
    0x0e, 0xff, 0xa9, 0xf7, 0x0a, 0x04, 0x00,              // manufacturer data, record 0x0004
    0x09, 0x12, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00,        // creator and creation ids
    0x05, 0x08, 0x56, 0x45, 0x4c, 0x56,                    // shortened name "VELV"
};
static const uint8_t private_advertising_data[6] = {0x02, 0x01, 0x06, 0x02, 0x0a, 0x00};

// Passes discovery_requested: the outer bytes are both 0xBB and the middle 16 bits are 0x0001, not
// zero.
#define DISCOVERY_REQUEST_WORD 0xBB0001BBu

static bool ble_workflow_setting;
static uint8_t workflow_state;  // 0 not decided, 1 enabled, 2 disabled
static bool boot_in_discovery_mode;
static bool ble_started;
// advertising tells whether the last start made here succeeded; the adapter's own flags,
// ble_advertising and ble_advertising_internal, must agree before it is relied on.
static bool advertising, _private_advertising;
static bool was_connected;
static bool _last_connected, _last_advertising;
// One length byte, one type byte and at most 29 name bytes; the status text reads the name back
// from here.
static uint8_t velvane_scan_response_data[31];

// The guard service: reading its one characteristic needs an encrypted link, which makes a host
// pair and bond.
static bleio_service_obj_t guard_service;
static bleio_uuid_obj_t guard_service_uuid, guard_characteristic_uuid;
static bleio_characteristic_obj_t guard_characteristic;
static zn_obj_list_t guard_characteristic_list;
static zn_obj_t guard_characteristic_items[1];

static bool discovery_requested(uint32_t word) {
    return (word & 0xFF0000FFu) == 0xBB0000BBu && ((word >> 8) & 0xFFFFu) != 0;
}

static void show_blue(bool on) { new_status_color(on ? 0x0000ff : 0); }

// The LED window: the button counts once it has been seen released.
static void boot_window(void) {
    uint64_t start = supervisor_ticks_ms64();
    bool released = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= 1000) {
            return;
        }
        // Steady once discovery is chosen, otherwise lit for the first 51 ms of each 150 ms.
        show_blue(boot_in_discovery_mode || elapsed % 150 < 51);
        bool pressed = port_boot_button_pressed();
        if (!pressed) {
            released = true;
        } else if (released && !boot_in_discovery_mode) {
            boot_in_discovery_mode = true;
            // The window starts over so that the steady light stays for a full second: a press at
            // 900 ms moves the end to about 1900 ms.
            start = supervisor_ticks_ms64();
        }
        k_msleep(1);
    }
}

void supervisor_bluetooth_init(void) {
    ble_workflow_setting = true;
    settings_get_bool("VELVANEIO_BLE_WORKFLOW", &ble_workflow_setting);
    if (!ble_workflow_setting) {
        return;
    }
    uint32_t word = port_get_saved_word();
    bool requested = discovery_requested(word);
    mcu_reset_reason_t reason = common_hal_mcu_processor_get_reset_reason();
    boot_in_discovery_mode = false;
    // After these resets workflow_state is left as it was and the saved word is untouched;
    // supervisor_bluetooth_enable_workflow can still switch the workflow on.
    if (reason == MCU_RESET_REASON_BROWNOUT || reason == MCU_RESET_REASON_WATCHDOG ||
        reason == MCU_RESET_REASON_RESCUE_DEBUG) {
        return;
    }
    common_hal_bleio_init();
    uint32_t restore = word;
    status_led_init();
    if (requested) {
        boot_in_discovery_mode = true;
        // The request is used up: 0 is stored at the end, so the next boot does not see it again.
        restore = 0;
    } else {
        // Kept for the length of the window only: a reset before the last line of this function
        // leaves it in place, and the next boot can then read it as a request.
        port_set_saved_word(DISCOVERY_REQUEST_WORD);
    }
    bool bonded = common_hal_bleio_adapter_is_bonded_to_central(&common_hal_bleio_adapter_obj);
    // A wake from deep sleep skips the window, so without a bond or a request the workflow ends up
    // disabled.
    if (reason != MCU_RESET_REASON_DEEP_SLEEP_ALARM) {
        if (!bonded) {
            boot_in_discovery_mode = true;
        }
        boot_window();
    }
    if (boot_in_discovery_mode) {
        common_hal_bleio_adapter_erase_bonding(&common_hal_bleio_adapter_obj);
    }
    // bonded was read before the erase. Outside discovery it picks the state by itself: 2 - 1 = 1
    // enables for a bonded host, 2 - 0 = 2 disables.
    workflow_state = boot_in_discovery_mode ? 1 : static_cast<uint8_t>(2 - bonded);
    new_status_color(0);
    status_led_deinit();
    port_set_saved_word(restore);
}

static void start_guard_service(void) {
    workflow_uuid(&guard_service_uuid, 0x0004, workflow_serial_base_uuid);
    workflow_static_list(&guard_characteristic_list, guard_characteristic_items, 1);
    workflow_service(&guard_service, &guard_service_uuid, &guard_characteristic_list);
    workflow_uuid(&guard_characteristic_uuid, 0x0005, workflow_serial_base_uuid);
    static const uint8_t zero[1] = {0};
    workflow_characteristic(&guard_characteristic, &guard_service, &guard_characteristic_uuid, CHAR_PROP_READ,
                            SECURITY_MODE_ENC_NO_MITM, SECURITY_MODE_NO_ACCESS, 1, true, zero, 1);
}

void supervisor_start_bluetooth(void) {
    if (workflow_state != 1 || ble_started) {
        return;
    }
    // Runs outside any program: a host failure leaves the workflow off instead of ending the
    // firmware.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, true);
        supervisor_start_bluetooth_file_transfer();
        supervisor_start_bluetooth_serial();
        start_guard_service();
        nlr_pop();
    } else {
        serial_write("Bluetooth workflow failed to start\r\n");
        // An exception raised in the block above ends up here with ble_started still false, so a
        // later call tries again.
        return;
    }
    ble_started = true;
    supervisor_bluetooth_background();
    supervisor_status_bar_request_update(false);
}

static void build_scan_response(uint8_t *len_out) {
    char name[32];
    uint16_t full = bleio_adapter_get_name(name, sizeof name);
    size_t n = full > 29 ? 29 : full;
    velvane_scan_response_data[0] = static_cast<uint8_t>(full > 29 ? 30 : n + 1);
    // 0x08 marks a shortened name, 0x09 a complete one. A three-letter name gives length 4 (type
    // plus letters) and 5 bytes in all; 35 letters give 30 and 31, which fills the array.
    velvane_scan_response_data[1] = full > 29 ? 0x08 : 0x09;
    memcpy(velvane_scan_response_data + 2, name, n);
    *len_out = static_cast<uint8_t>(velvane_scan_response_data[0] + 1);
}

static void start_advertising(void) {
    bool bonded = common_hal_bleio_adapter_is_bonded_to_central(&common_hal_bleio_adapter_obj);
    int r;
    // Once a host has bonded, advertising turns private even in discovery mode, and the name is no
    // longer sent out.
    if (!bonded && boot_in_discovery_mode) {
        uint8_t sr_len;
        build_scan_response(&sr_len);
        _private_advertising = false;
        r = _common_hal_bleio_adapter_start_advertising(&common_hal_bleio_adapter_obj, true, false, 0, 0.03f,
                                                        public_advertising_data, sizeof public_advertising_data,
                                                        velvane_scan_response_data, sr_len, -20, nullptr);
    } else {
        _private_advertising = true;
        r = _common_hal_bleio_adapter_start_advertising(&common_hal_bleio_adapter_obj, true, false, 0, 0.03f,
                                                        private_advertising_data, sizeof private_advertising_data,
                                                        nullptr, 0, 0, nullptr);
    }
    // A failed start leaves this false, and the next background pass tries again.
    advertising = r == 0;
}

void supervisor_bluetooth_background(void) {
    if (!ble_started) {
        return;
    }
    bool connected = common_hal_bleio_adapter_get_connected(&common_hal_bleio_adapter_obj);
    if (was_connected && connected) {
        advertising = false;
        supervisor_bluetooth_file_transfer_background();
        return;
    }
    if (was_connected && !connected) {
        supervisor_bluetooth_file_transfer_disconnected();
    }
    if (connected != was_connected) {
        supervisor_status_bar_request_update(false);
    }
    was_connected = connected;
    if (connected) {
        advertising = false;
        supervisor_bluetooth_file_transfer_background();
        return;
    }
    // The link is asked for again, since it may have come up since the top of this function.
    if (workflow_state != 1 || common_hal_bleio_adapter_get_connected(&common_hal_bleio_adapter_obj)) {
        return;
    }
    if (ble_advertising && ble_advertising_internal && advertising) {
        return;  // ours is still running
    }
    start_advertising();
    if (advertising) {
        supervisor_status_bar_request_update(false);
    }
}

void supervisor_bluetooth_enable_workflow(void) {
    // Neither a false setting nor an earlier decision for disabled can be overruled here.
    if (ble_workflow_setting && workflow_state != 2) {
        workflow_state = 1;
    }
}

void supervisor_bluetooth_disable_workflow(void) { workflow_state = 2; }

bool supervisor_bluetooth_workflow_is_enabled(void) { return workflow_state == 1; }

static bool workflow_advertising(void) { return advertising && ble_advertising && ble_advertising_internal; }

bool supervisor_bluetooth_status_dirty(void) {
    bool connected = ble_started && common_hal_bleio_adapter_get_connected(&common_hal_bleio_adapter_obj);
    return connected != _last_connected || workflow_advertising() != _last_advertising;
}

void supervisor_bluetooth_status(void) {
    serial_write("BLE:");
    bool connected = ble_started && common_hal_bleio_adapter_get_connected(&common_hal_bleio_adapter_obj);
    bool adv = workflow_advertising();
    if (adv) {
        if (_private_advertising) {
            serial_write("Reconnecting");
        } else {
            // The stored length counts the type byte, hence minus 1; no NUL ends the name. The
            // array is filled by the public branch of start_advertising, the same branch that
            // clears _private_advertising.
            serial_write_substring(reinterpret_cast<const char *>(velvane_scan_response_data + 2),
                                   static_cast<uint32_t>(velvane_scan_response_data[0] - 1));
        }
    } else if (connected) {
        serial_write("Ok");
    } else {
        serial_write("Off");
    }
    // Saving what was just shown keeps supervisor_bluetooth_status_dirty false until something
    // changes.
    _last_connected = connected;
    _last_advertising = adv;
}
