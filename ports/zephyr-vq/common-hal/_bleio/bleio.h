// The port's _bleio objects and state over our own Bluetooth LE host layer.
#pragma once

#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/gatt.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/ring_buffer.h>

#include "py/obj.h"
#include "shared-module/_bleio/Address.h"
#include "shared-module/_bleio/UUID.h"
#include "supervisor/shared/background_callback.h"

#define BLEIO_TOTAL_CONNECTION_COUNT 5

typedef enum : uint8_t {
    PAIR_NOT_PAIRED = 0,
    PAIR_WAITING = 1,
    PAIR_PAIRED = 2,
} pair_status_t;

struct bleio_connection_obj_t;

// One link slot. A collection root: three words (conn, connection_obj, the byte fields).
typedef struct {
    struct bt_conn *conn;
    zn_obj_t connection_obj;
    volatile pair_status_t pair_status;
    uint8_t sec_err;
    bool user_owned;
} bleio_connection_internal_t;
static_assert(sizeof(bleio_connection_internal_t) == 3 * sizeof(void *));

typedef struct bleio_connection_obj_t {
    zn_obj_base_t base;
    bleio_connection_internal_t *connection;
    uint8_t disconnect_reason;
} bleio_connection_obj_t;

typedef struct {
    zn_obj_base_t base;
    zn_obj_t scan_results;
    zn_obj_t connection_objs;
    bleio_address_obj_t address;
} bleio_adapter_obj_t;

typedef union {
    struct bt_uuid uuid;
    struct bt_uuid_16 u16;
    struct bt_uuid_128 u128;
} bleio_zephyr_uuid_t;

typedef struct bleio_service_obj_t {
    zn_obj_base_t base;
    zn_obj_t uuid;
    zn_obj_t connection;
    zn_obj_t characteristic_list;
    uint16_t start_handle, end_handle;
    bool is_remote, is_secondary;
    struct bt_gatt_service zephyr_service;
    struct bt_gatt_attr *attrs;
    size_t attr_count, attr_capacity;
    bleio_zephyr_uuid_t zephyr_uuid;
    bool registered;
    struct bleio_service_obj_t *next_retained;
} bleio_service_obj_t;

typedef struct {
    zn_obj_base_t base;
    bleio_service_obj_t *service;
    zn_obj_t uuid;
    zn_obj_t observer;
    uint8_t *current_value;
    uint16_t current_value_len, current_value_alloc, max_length;
    uint16_t def_handle, handle;
    uint8_t props, read_perm, write_perm;
    zn_obj_t descriptor_list;
    uint16_t user_desc_handle, cccd_handle, sccd_handle;
    bool fixed_length;
    bool deinited;
    struct bt_gatt_chrc zephyr_chrc;
    bleio_zephyr_uuid_t zephyr_uuid;
    struct _bt_gatt_ccc zephyr_ccc;
    size_t value_attr_index;
    char *user_description;  // port heap, published as the user-description attribute
    uint8_t *retired_value;  // the value buffer of a deinitialised characteristic whose service
                             // is still registered: freed once the host has let go of it
} bleio_characteristic_obj_t;

typedef struct {
    zn_obj_base_t base;
    zn_obj_t uuid;
    uint16_t handle;
    uint8_t read_perm, write_perm;
    uint16_t max_length;
    bool fixed_length;
    uint8_t *value;
    uint16_t value_length;
    zn_obj_t characteristic;
    bleio_zephyr_uuid_t zephyr_uuid;
} bleio_descriptor_obj_t;

typedef struct bleio_packet_buffer_obj_t {
    zn_obj_base_t base;
    bleio_characteristic_obj_t *characteristic;
    uint32_t timeout_ms;
    struct bt_conn *volatile conn;
    bool client;
    size_t max_packet_size;
    struct ring_buf ringbuf;
    uint8_t *ringbuf_data;
    size_t ringbuf_size;
    uint8_t *outgoing[2];
    uint8_t pending_index;
    volatile uint16_t pending_size;
    volatile bool packet_queued;
    struct k_work_delayable send_work;
    struct bt_gatt_notify_params notify_params;
    bool owns_ringbuf_data, owns_outgoing[2];
    // The workflow's buffers: only links the workflow serves are heard or attached, and each
    // received packet keeps the link slot it came from ([length u16][slot u8][bytes]).
    bool workflow_only;
    struct bleio_packet_buffer_obj_t *next_registered;  // program buffers, freed at the user reset
} bleio_packet_buffer_obj_t;

// A byte stream of the values written to (or notified by) one characteristic.
typedef struct {
    zn_obj_base_t base;
    bleio_characteristic_obj_t *characteristic;  // null: deinitialised
    uint32_t timeout_ms;
    struct ring_buf ringbuf;
    uint8_t *ringbuf_data;
    bool watch_for_interrupt_char;
    bool owns_storage;  // collected-heap storage (a program's buffer)
    bool workflow_only;  // only writes over links the workflow serves are taken
} bleio_characteristic_buffer_obj_t;

typedef enum : uint8_t {
    SECURITY_MODE_NO_ACCESS = 0x00,
    SECURITY_MODE_OPEN = 0x11,
    SECURITY_MODE_ENC_NO_MITM = 0x21,
    SECURITY_MODE_ENC_WITH_MITM = 0x31,
    SECURITY_MODE_LESC_ENC_WITH_MITM = 0x41,
    SECURITY_MODE_SIGNED_NO_MITM = 0x12,
    SECURITY_MODE_SIGNED_WITH_MITM = 0x22,
} bleio_attribute_security_mode_t;

enum {
    CHAR_PROP_BROADCAST = 1,
    CHAR_PROP_INDICATE = 2,
    CHAR_PROP_NOTIFY = 4,
    CHAR_PROP_READ = 8,
    CHAR_PROP_WRITE = 16,
    CHAR_PROP_WRITE_NO_RESPONSE = 32,
};

extern bleio_adapter_obj_t common_hal_bleio_adapter_obj;
extern bleio_connection_internal_t bleio_connections[BLEIO_TOTAL_CONNECTION_COUNT];
extern volatile bool ble_advertising, ble_advertising_internal;
extern bool ble_adapter_enabled;

// Shared helpers of the port layer.
ZN_NORETURN void bleio_raise_zephyr_error(int err);
void bleio_uuid_to_zephyr(zn_obj_t uuid, bleio_zephyr_uuid_t *out);
int bleio_adapter_ensure_stack_ready(void);
void bleio_connection_register_auth_callbacks(void);
bleio_connection_internal_t *bleio_connection_find_by_conn(struct bt_conn *conn);
bleio_connection_internal_t *bleio_connection_track(struct bt_conn *conn);
zn_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *connection);
void bleio_request_bluetooth_background(void);
void bleio_connections_clear_all(void);
void bleio_connections_user_reset(void);
void bleio_service_unregister_retained(void);
void bleio_service_gc_collect(void);
void bleio_characteristic_release_retired(bleio_characteristic_obj_t *self);
void bleio_packet_buffer_extend(bleio_packet_buffer_obj_t *self, struct bt_conn *conn, const uint8_t *data, size_t len);
void bleio_packet_buffer_set_conn(bleio_packet_buffer_obj_t *self, struct bt_conn *conn);
void bleio_packet_buffer_ccc_written(bleio_packet_buffer_obj_t *self, struct bt_conn *conn, uint16_t value);
void bleio_packet_buffer_user_reset(void);
// A workflow buffer's next packet and the link it came from (null when that link is gone).
zn_int_t bleio_packet_buffer_readinto_from(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len,
                                           struct bt_conn **from);
void bleio_characteristic_buffer_extend(bleio_characteristic_buffer_obj_t *self, const uint8_t *data, size_t len);
// Hands a received value to a characteristic's observer (a CharacteristicBuffer or a PacketBuffer).
void bleio_observer_extend(zn_obj_t observer, struct bt_conn *conn, const uint8_t *data, size_t len);
// The GATT client (gattc.cpp).
size_t bleio_gattc_read(bleio_service_obj_t *service, uint16_t handle, uint8_t *buf, size_t len);
void bleio_gattc_write(bleio_service_obj_t *service, uint16_t handle, const uint8_t *data, size_t len,
                       bool without_response);
void bleio_gattc_user_reset(void);
void bleio_gattc_gc_collect(void);
zn_obj_t common_hal_bleio_connection_discover_remote_services(bleio_connection_obj_t *self, zn_obj_t whitelist);
void common_hal_bleio_characteristic_set_cccd(bleio_characteristic_obj_t *self, bool notify, bool indicate);
// A link the Bluetooth workflow serves: made by its advertising, encrypted, with a stored bond.
bool bleio_conn_is_workflow_bonded(struct bt_conn *conn);
void bleio_packet_buffer_gc_collect(void);
// Runs background callbacks once and gives the Bluetooth contexts a moment (wait loops).
void bleio_wait_step(void);
