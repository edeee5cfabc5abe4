// DigitalInOut on the GPIO driver. Every configuration first clears the line's bit in the port's
// mask of inverted lines, so every level seen and written here is the physical level.
#include <zephyr/drivers/gpio.h>
#include <zephyr/sys/printk.h>

#include "shared-bindings/digitalio/DigitalInOut.h"

// Drives one GPIO line through an object that remembers its direction, level, drive mode and pull.
// Switching direction updates the object, then leaves the hardware work to the pull, drive mode
// and value setters. Apart from reading a value, the getters answer from those remembered fields
// alone. A line number of 32 or more gives an empty mask, which avoids an undefined shift and
// selects no line. After deinit the pin is null, and the setters would dereference it.
static uint32_t line_mask(const mcu_pin_obj_t *pin) { return pin->number < 32 ? 1u << pin->number : 0u; }

static void clear_inversion(const mcu_pin_obj_t *pin) {
    struct gpio_driver_data *data = static_cast<struct gpio_driver_data *>(pin->port->data);
    __atomic_fetch_and(&data->invert, ~line_mask(pin), __ATOMIC_ACQ_REL);
}

static int configure(const mcu_pin_obj_t *pin, gpio_flags_t flags) {
    clear_inversion(pin);
    return gpio_pin_configure(pin->port, pin->number, flags);
}

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    self->pin = pin;
    // An unready port and a refused configuration both come back as PIN_BUSY; only the first
    // prints a message.
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    if (configure(pin, GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    self->direction = DIRECTION_INPUT;
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }

void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        return;
    }
    reset_pin(self->pin);
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self, digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    common_hal_digitalio_digitalinout_set_pull(self, pull);
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self, bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // The drive mode goes first because its setter makes the line an output; set_value writes a
    // level but never configures the line.
    common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return static_cast<digitalio_direction_t>(self->direction);
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    const mcu_pin_obj_t *pin = self->pin;
    // The port calls below take logical levels: with the inversion bit still set, true would drive
    // the line low.
    clear_inversion(pin);
    int r = value ? gpio_port_set_bits(pin->port, line_mask(pin)) : gpio_port_clear_bits(pin->port, line_mask(pin));
    if (r != 0) {
        printk("Failed to set value %d\n", r);
    }
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // An output answers with the last value passed to set_value, without reading the line.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    const mcu_pin_obj_t *pin = self->pin;
    gpio_port_value_t v = 0;
    if (gpio_port_get_raw(pin->port, &v) != 0) {
        return false;
    }
    // Raw level XOR inversion bit gives the logical level; with the bit cleared by configure, the
    // two are equal.
    v ^= static_cast<const struct gpio_driver_data *>(pin->port->data)->invert;
    return (v & line_mask(pin)) != 0;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    int r = configure(self->pin, drive_mode == DRIVE_MODE_OPEN_DRAIN ? (GPIO_OUTPUT | GPIO_OPEN_DRAIN) : GPIO_OUTPUT);
    if (r != 0) {
        printk("Failed to set drive mode %d\n", r);
        return DIGITALINOUT_PIN_BUSY;
    }
    // Recorded only once the driver accepts it, so a failure leaves the previous mode reported.
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return static_cast<digitalio_drive_mode_t>(self->drive_mode);
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self, digitalio_pull_t pull) {
    // The flags include GPIO_INPUT whatever the stored direction, so this suits a line in use as
    // an input. A pull other than up or down selects none.
    gpio_flags_t flags = GPIO_INPUT | (pull == PULL_UP ? GPIO_PULL_UP : pull == PULL_DOWN ? GPIO_PULL_DOWN : 0u);
    if (configure(self->pin, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return static_cast<digitalio_pull_t>(self->pull);
}
