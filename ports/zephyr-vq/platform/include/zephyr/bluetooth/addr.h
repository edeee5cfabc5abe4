// Bluetooth device addresses (our own host layer).
#pragma once

#include <stdint.h>
#include <string.h>

// Holds a six-byte device address, alone or paired with its type byte, and compares the paired
// form.
typedef struct {
    uint8_t val[6];  // least significant byte first
} bt_addr_t;

typedef struct {
    uint8_t type;
    bt_addr_t a;
} bt_addr_le_t;

enum : uint8_t {
    BT_ADDR_LE_PUBLIC = 0x00,
    BT_ADDR_LE_RANDOM = 0x01,
    BT_ADDR_LE_PUBLIC_ID = 0x02,
    BT_ADDR_LE_RANDOM_ID = 0x03,
    BT_ADDR_LE_UNRESOLVED = 0xFE,
};

extern const bt_addr_le_t bt_addr_le_any;
#define BT_ADDR_LE_ANY (&bt_addr_le_any)

// The type counts too: the same six bytes as public (0x00) and as random (0x01) are different
// addresses.
static inline bool bt_addr_le_eq(const bt_addr_le_t *a, const bt_addr_le_t *b) {
    return a->type == b->type && memcmp(a->a.val, b->a.val, 6) == 0;
}
