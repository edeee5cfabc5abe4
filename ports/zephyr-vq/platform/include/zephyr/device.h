// Devices of the host board. A device is a constant record with a name; the drivers look at its
// kind and state. DEVICE_DT_GET(DT_NODELABEL(label)) names a board device by its node label.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum zn_device_kind : uint8_t {
    ZN_DEVICE_UART = 1,
    ZN_DEVICE_FLASH = 2,
    ZN_DEVICE_GPIO = 3,
};

struct device {
    const char *name;
    const void *api;  // non-NULL when the device has a driver
    void *data;       // driver state
    uint8_t kind;
};

// The board's devices: the console UART (UARTE20), the external 8 MB NOR flash and the
// internal non-volatile memory that holds the fixed flash partitions.
extern const struct device zn_device_uart20;
extern const struct device zn_device_mx25r64;
extern const struct device zn_device_rram;
// The three GPIO ports (P0 with 7 lines, P1 with 17, P2 with 11).
extern const struct device zn_device_gpio0;
extern const struct device zn_device_gpio1;
extern const struct device zn_device_gpio2;

#define DT_NODELABEL(label) label
#define ZN_DEVICE_DT_GET_(node) (&zn_device_##node)
#define DEVICE_DT_GET(node) ZN_DEVICE_DT_GET_(node)

bool device_is_ready(const struct device *dev);
// The device with this name ("uart@c6000", "mx25r6435f@0", "rram-controller@5004b000"), or NULL.
const struct device *device_get_binding(const char *name);
