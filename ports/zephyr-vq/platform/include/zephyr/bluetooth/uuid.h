// Bluetooth UUID records (our own host layer): a type byte followed by the value.
#pragma once

#include <stdint.h>

enum : uint8_t {
    BT_UUID_TYPE_16 = 16,
    BT_UUID_TYPE_128 = 128,
};

struct bt_uuid {
    uint8_t type;
};

struct bt_uuid_16 {
    struct bt_uuid uuid;
    uint16_t val;
};

struct bt_uuid_128 {
    struct bt_uuid uuid;
    uint8_t val[16];  // least significant byte first
};

// 0 when equal (a 16-bit UUID equals its 128-bit form on the base UUID).
int bt_uuid_cmp(const struct bt_uuid *u1, const struct bt_uuid *u2);
// The UUID as 2 or 16 little-endian bytes; returns the count.
int bt_uuid_to_bytes(const struct bt_uuid *u, uint8_t out[16]);
// 16-bit value of a 16-bit UUID, else -1.
int bt_uuid_16_value(const struct bt_uuid *u);

#define BT_UUID_GATT_PRIMARY_VAL 0x2800
#define BT_UUID_GATT_SECONDARY_VAL 0x2801
#define BT_UUID_GATT_CHRC_VAL 0x2803
#define BT_UUID_GATT_CUD_VAL 0x2901
#define BT_UUID_GATT_CCC_VAL 0x2902
extern const struct bt_uuid_16 bt_uuid_gatt_primary, bt_uuid_gatt_secondary, bt_uuid_gatt_chrc, bt_uuid_gatt_cud,
    bt_uuid_gatt_ccc;
#define BT_UUID_GATT_PRIMARY (&bt_uuid_gatt_primary.uuid)
#define BT_UUID_GATT_SECONDARY (&bt_uuid_gatt_secondary.uuid)
#define BT_UUID_GATT_CHRC (&bt_uuid_gatt_chrc.uuid)
#define BT_UUID_GATT_CUD (&bt_uuid_gatt_cud.uuid)
#define BT_UUID_GATT_CCC (&bt_uuid_gatt_ccc.uuid)
