// The port's quadrature encoder: both lines interrupt on every edge.
#pragma once

#include <zephyr/drivers/gpio.h>

#include "ports/zephyr-vq/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct _rotaryio_incrementalencoder_obj_t;

// A line's edge callback record and the encoder it feeds.
typedef struct {
    struct gpio_callback callback;
    struct _rotaryio_incrementalencoder_obj_t *encoder;
} rotaryio_incrementalencoder_gpio_callback_t;

typedef struct _rotaryio_incrementalencoder_obj_t {
    zn_obj_base_t base;
    const mcu_pin_obj_t *pin_a;  // null once deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_incrementalencoder_gpio_callback_t callback_a;
    rotaryio_incrementalencoder_gpio_callback_t callback_b;
    uint8_t state;     // last A << 1 | B
    int8_t sub_count;  // quarter steps since the last position change
    int8_t divisor;    // quarter steps per position step
    volatile zn_int_t position;
} rotaryio_incrementalencoder_obj_t;
