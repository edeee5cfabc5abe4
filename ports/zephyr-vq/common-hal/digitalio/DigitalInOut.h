// The port's DigitalInOut object: one line, configured through the GPIO driver of its port.
#pragma once

#include "ports/zephyr-vq/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

typedef enum {
    DIRECTION_INPUT = 0,
    DIRECTION_OUTPUT = 1,
} digitalio_direction_t;

typedef enum {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
} digitalio_drive_mode_t;

typedef enum {
    PULL_NONE = 0,
    PULL_UP = 1,
    PULL_DOWN = 2,
} digitalio_pull_t;

typedef struct _digitalio_digitalinout_obj_t {
    zn_obj_base_t base;
    const mcu_pin_obj_t *pin; // null once deinitialised
    uint8_t direction;        // digitalio_direction_t
    bool value;               // last value written as an output
    uint8_t drive_mode;       // digitalio_drive_mode_t
    uint8_t pull;             // digitalio_pull_t
} digitalio_digitalinout_obj_t;
