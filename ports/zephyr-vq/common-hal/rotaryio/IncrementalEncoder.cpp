// IncrementalEncoder on the GPIO driver: an edge on either line reads both and feeds the state
// machine (in interrupt context).
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include <errno.h>

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"

// Tracks a quadrature encoder by registering one callback record per line and passing each new
// pair of levels to the shared state machine, which works on the same object. Construction
// configures and registers both lines before enabling their edge interrupts, and any error on the
// way is undone by deinit and then raised. Position is shared between interrupt and program. The
// pull-ups hold a line high while its contact is open.
static constexpr gpio_flags_t LINE_CONFIG = GPIO_INPUT | GPIO_PULL_UP;

static void incrementalencoder_gpio_callback(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins) {
    // The gpio record is the first member of the encoder's callback record.
    rotaryio_incrementalencoder_gpio_callback_t *rec = reinterpret_cast<rotaryio_incrementalencoder_gpio_callback_t *>(cb);
    rotaryio_incrementalencoder_obj_t *self = rec->encoder;
    // A null pin_a marks a deinitialised encoder, whose lines can no longer be read.
    if (self == nullptr || self->pin_a == nullptr) {
        return;
    }
    int a = gpio_pin_get(self->pin_a->port, self->pin_a->number);
    int b = gpio_pin_get(self->pin_b->port, self->pin_b->number);
    // A negative result is a driver error; the sample is dropped so that it is not taken for a
    // level.
    if (a < 0 || b < 0) {
        return;
    }
    // A is bit 1 and B is bit 0: A high with B low gives 2, both high give 3.
    shared_module_softencoder_state_update(self, static_cast<uint8_t>((a > 0 ? 2 : 0) | (b > 0 ? 1 : 0)));
}

static int configure_line(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin,
                          rotaryio_incrementalencoder_gpio_callback_t *rec) {
    // gpio_pin_get returns logical levels, so the line's inversion bit is cleared to make them
    // physical ones.
    static_cast<struct gpio_driver_data *>(pin->port->data)->invert &= ~(1u << pin->number);
    int err = gpio_pin_configure(pin->port, pin->number, LINE_CONFIG);
    if (err != 0) {
        return err;
    }
    gpio_init_callback(&rec->callback, incrementalencoder_gpio_callback, 1u << pin->number);
    // The owner is set before registration, so the handler finds it from its first call.
    rec->encoder = self;
    return gpio_add_callback(pin->port, &rec->callback);
}

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin_a,
                                                      const mcu_pin_obj_t *pin_b) {
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->divisor = 4;
    int err = 0;
    // Once err is nonzero, each later step is skipped and the first error is the one raised.
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        err = -ENODEV;
    }
    if (err == 0) {
        err = configure_line(self, pin_a, &self->callback_a);
    }
    if (err == 0) {
        err = configure_line(self, pin_b, &self->callback_b);
    }
    if (err == 0) {
        err = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH);
    }
    if (err == 0) {
        err = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH);
    }
    if (err != 0) {
        // Cleanup comes first because raise_zephyr_error does not return for a nonzero error.
        common_hal_rotaryio_incrementalencoder_deinit(self);
        raise_zephyr_error(err);
    }
    int a = gpio_pin_get(pin_a->port, pin_a->number);
    int b = gpio_pin_get(pin_b->port, pin_b->number);
    shared_module_softencoder_state_init(self, static_cast<uint8_t>((a > 0 ? 2 : 0) | (b > 0 ? 1 : 0)));
    claim_pin(pin_a);
    claim_pin(pin_b);
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) { return self->pin_a == nullptr; }

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (self->pin_a == nullptr) {
        return;
    }
    gpio_pin_interrupt_configure(self->pin_a->port, self->pin_a->number, GPIO_INT_DISABLE);
    gpio_pin_interrupt_configure(self->pin_b->port, self->pin_b->number, GPIO_INT_DISABLE);
    // configure_line sets encoder just before registering, so null means there is no callback to
    // remove. This relies on both encoder fields being null when construction starts.
    if (self->callback_a.encoder != nullptr) {
        gpio_remove_callback(self->pin_a->port, &self->callback_a.callback);
    }
    if (self->callback_b.encoder != nullptr) {
        gpio_remove_callback(self->pin_b->port, &self->callback_b.callback);
    }
    reset_pin(self->pin_a);
    reset_pin(self->pin_b);
    // Cleared last, since the steps above still need both pins to reach their ports.
    self->pin_a = nullptr;
    self->pin_b = nullptr;
}

zn_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) { return self->position; }
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, zn_int_t position) {
    // sub_count stays as it is, so a partly completed step is kept.
    self->position = position;
}
zn_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) { return self->divisor; }
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, zn_int_t divisor) {
    // Stored as a signed byte, so callers must stay within -128 to 127.
    self->divisor = static_cast<int8_t>(divisor);
}
