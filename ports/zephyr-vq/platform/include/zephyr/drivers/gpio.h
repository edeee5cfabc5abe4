// GPIO controllers of the host board, with the kernel's call names. Each port device (gpio0,
// gpio1, gpio2) drives its lines through the simulated GPIO block; "raw" calls see physical
// levels, the others apply the port's mask of inverted (active-low) lines.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/device.h>

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

// Configuration flags of gpio_pin_configure.
#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_SINGLE_ENDED (1u << 1)
#define GPIO_LINE_OPEN_DRAIN (1u << 2)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)
// With GPIO_OUTPUT: the latch is set to this level first (otherwise it keeps its value).
#define GPIO_OUTPUT_INIT_LOW (1u << 18)
#define GPIO_OUTPUT_INIT_HIGH (1u << 19)
#define GPIO_OUTPUT_LOW (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW)
#define GPIO_OUTPUT_HIGH (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH)
#define GPIO_DISCONNECTED 0u

// Interrupt flags of gpio_pin_interrupt_configure (edges only on this board).
#define GPIO_INT_DISABLE (1u << 21)
#define GPIO_INT_ENABLE (1u << 22)
#define GPIO_INT_EDGE_RISING (GPIO_INT_ENABLE | (1u << 25))
#define GPIO_INT_EDGE_FALLING (GPIO_INT_ENABLE | (1u << 26))
#define GPIO_INT_EDGE_BOTH (GPIO_INT_EDGE_RISING | GPIO_INT_EDGE_FALLING)

// The first word of every port device's data: its inverted lines.
struct gpio_driver_data {
    gpio_port_pins_t invert;
};

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins);

// An edge callback: called in interrupt context with the lines of pin_mask that saw an edge.
struct gpio_callback {
    struct gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

static inline void gpio_init_callback(struct gpio_callback *cb, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    cb->next = nullptr;
    cb->handler = handler;
    cb->pin_mask = pin_mask;
}

// All return 0 or a negative errno value (-EINVAL for a line the port does not have, -ENODEV for a
// device that is not a GPIO port, -ENOTSUP for an unsupported flag combination).
int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value);
int gpio_port_get(const struct device *port, gpio_port_value_t *value);
int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins);
int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins);
int gpio_port_set_bits(const struct device *port, gpio_port_pins_t pins);
int gpio_port_clear_bits(const struct device *port, gpio_port_pins_t pins);
// Single lines: the level as 0 or 1 (or a negative errno value).
int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin);
int gpio_pin_get(const struct device *port, gpio_pin_t pin);
int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value);
int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value);
int gpio_add_callback(const struct device *port, struct gpio_callback *cb);
int gpio_remove_callback(const struct device *port, struct gpio_callback *cb);
