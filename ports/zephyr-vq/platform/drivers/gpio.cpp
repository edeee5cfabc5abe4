// The GPIO driver of the three ports: line configuration, port reads and writes (raw or through
// the port's inversion mask) and edge callbacks, over the simulated GPIO block.
#include <errno.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/irq.h>

#include "../devices/gpio/gpio_model.h"

namespace {

// Serves three GPIO ports on top of the simulated block, keeping for each port an inversion mask
// and a list of callbacks. Raw calls pass levels through as they are, while logical calls apply
// the mask, so that a 1 means active whatever the level. The pin functions reduce to port calls
// with a single bit. Edges come in through zn_gpio_driver_edges, which walks the port's list in
// interrupt context. The mask is accessed atomically, and the list is changed with interrupts
// masked.
struct GpioPort {
    struct gpio_driver_data common;  // first: the inversion mask
    unsigned index;
    struct gpio_callback *callbacks;  // changed with interrupts masked
};

// The board's buttons (P0_04, P1_08, P1_09, P1_13) and LEDs (P1_10, P1_14, P2_07, P2_09) are
// described as active-low lines, so their bits start set.
GpioPort gpio_ports[ZN_GPIO_PORTS] = {
    {{1u << 4}, 0, nullptr},
    {{(1u << 8) | (1u << 9) | (1u << 10) | (1u << 13) | (1u << 14)}, 1, nullptr},
    {{(1u << 7) | (1u << 9)}, 2, nullptr},
};

constexpr char gpio_api_tag = 'g';

GpioPort *port_of(const struct device *dev) {
    // The kind decides what data points to, so it is tested before the cast. Callers turn the null
    // result into -ENODEV.
    if (dev == nullptr || dev->kind != ZN_DEVICE_GPIO) {
        return nullptr;
    }
    return static_cast<GpioPort *>(dev->data);
}

// The number of lines differs by port, so the limit is looked up by port index.
bool line_ok(const GpioPort *p, gpio_pin_t pin) { return pin < zn_gpio_line_count[p->index]; }

uint32_t invert_of(const GpioPort *p) { return __atomic_load_n(&p->common.invert, __ATOMIC_ACQUIRE); }

}  // namespace

const struct device zn_device_gpio0 = {"gpio@10a000", &gpio_api_tag, &gpio_ports[0], ZN_DEVICE_GPIO};
const struct device zn_device_gpio1 = {"gpio@d8200", &gpio_api_tag, &gpio_ports[1], ZN_DEVICE_GPIO};
const struct device zn_device_gpio2 = {"gpio@50400", &gpio_api_tag, &gpio_ports[2], ZN_DEVICE_GPIO};

// Leads from a port index back to its device, which the edge handlers are given as an argument.
static const struct device *const gpio_devices[ZN_GPIO_PORTS] = {&zn_device_gpio0, &zn_device_gpio1, &zn_device_gpio2};

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    if (!line_ok(p, pin)) {
        return -EINVAL;
    }
    if (flags & GPIO_ACTIVE_LOW) {
        // The atomic OR keeps the bits of the other lines intact when two threads configure lines
        // of the same port. The pin has passed line_ok by now, so the shift is in range.
        __atomic_fetch_or(&p->common.invert, 1u << pin, __ATOMIC_ACQ_REL);
    }
    return zn_gpio_model_configure(p->index, pin, flags);
}

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    return line_ok(p, pin) ? zn_gpio_model_interrupt(p->index, pin, flags) : -EINVAL;
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    *value = zn_gpio_model_read(p->index);
    return 0;
}

int gpio_port_get(const struct device *port, gpio_port_value_t *value) {
    int r = gpio_port_get_raw(port, value);
    // Flips the inverted lines: with a mask of 0x10, raw 0x11 becomes 0x01. After an error *value
    // is left untouched.
    if (r == 0) {
        *value ^= invert_of(port_of(port));
    }
    return r;
}

int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    // The second argument holds the lines to drive high and the third those to drive low; lines in
    // neither keep their level.
    zn_gpio_model_write(p->index, pins, 0);
    return 0;
}

int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    zn_gpio_model_write(p->index, 0, pins);
    return 0;
}

// Logical writes: an inverted line is driven to the opposite level.
int gpio_port_set_bits(const struct device *port, gpio_port_pins_t pins) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    uint32_t inv = invert_of(p);
    zn_gpio_model_write(p->index, pins & ~inv, pins & inv);
    return 0;
}

int gpio_port_clear_bits(const struct device *port, gpio_port_pins_t pins) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    uint32_t inv = invert_of(p);
    // The reverse of gpio_port_set_bits: inverted lines go high to become inactive, and the others
    // go low.
    zn_gpio_model_write(p->index, pins & inv, pins & ~inv);
    return 0;
}

// Common path of the raw and the logical read. The result is 0 or 1, or a negative errno, so
// callers must test for a negative value before using it as a level.
static int pin_get(const struct device *port, gpio_pin_t pin, bool logical) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    if (!line_ok(p, pin)) {
        return -EINVAL;
    }
    gpio_port_value_t v = 0;
    int r = logical ? gpio_port_get(port, &v) : gpio_port_get_raw(port, &v);
    return r != 0 ? r : static_cast<int>((v >> pin) & 1u);
}

int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) { return pin_get(port, pin, false); }
int gpio_pin_get(const struct device *port, gpio_pin_t pin) { return pin_get(port, pin, true); }

int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    // Keeps the shift below defined, as 1u << 32 is not.
    if (pin >= 32) {
        return -EINVAL;
    }
    return value ? gpio_port_set_bits_raw(port, 1u << pin) : gpio_port_clear_bits_raw(port, 1u << pin);
}

int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    if (pin >= 32) {
        return -EINVAL;
    }
    // A value other than 0 counts as active, whichever level the line needs for that.
    return value ? gpio_port_set_bits(port, 1u << pin) : gpio_port_clear_bits(port, 1u << pin);
}

int gpio_add_callback(const struct device *port, struct gpio_callback *cb) {
    GpioPort *p = port_of(port);
    if (p == nullptr || cb == nullptr) {
        return p == nullptr ? -ENODEV : -EINVAL;
    }
    unsigned key = irq_lock();
    struct gpio_callback **link = &p->callbacks;
    // Walks the addresses of the links, so an empty list and the end of a long one are handled
    // alike. It also stops at cb itself if that is already in the list.
    while (*link != nullptr && *link != cb) {
        link = &(*link)->next;
    }
    // A callback already listed stays where it is, so adding it twice still gives one call per
    // edge. New ones go to the end and run in the order they were added.
    if (*link == nullptr) {
        cb->next = nullptr;
        *link = cb;
    }
    irq_unlock(key);
    return 0;
}

int gpio_remove_callback(const struct device *port, struct gpio_callback *cb) {
    GpioPort *p = port_of(port);
    if (p == nullptr) {
        return -ENODEV;
    }
    unsigned key = irq_lock();
    struct gpio_callback **link = &p->callbacks;
    // Stops at the link that points to cb, so taking out the first entry needs no special case. A
    // null or unlisted cb runs to the end and gives -EINVAL.
    while (*link != nullptr && *link != cb) {
        link = &(*link)->next;
    }
    int r = *link == nullptr ? -EINVAL : 0;
    if (*link != nullptr) {
        *link = cb->next;
    }
    irq_unlock(key);
    return r;
}

void zn_gpio_driver_edges(unsigned port, uint32_t pins) {
    if (port >= ZN_GPIO_PORTS) {
        return;
    }
    // In interrupt context: the list changes only with interrupts masked, so it is stable here.
    // A handler may remove itself: the next link is read before it runs.
    for (struct gpio_callback *cb = gpio_ports[port].callbacks; cb != nullptr;) {
        struct gpio_callback *next = cb->next;
        // The handler gets only the lines it asked for: a pin_mask of 0x0300 with edges on 0x0102
        // passes 0x0100.
        if (cb->pin_mask & pins) {
            cb->handler(gpio_devices[port], cb, cb->pin_mask & pins);
        }
        cb = next;
    }
}
