// I2CDisplayBus: control-byte framing over I2C writes.
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/microcontroller/Pin.h"
#include <zephyr/kernel.h>

// Carries display commands and pixel data over I2C, marking each with a control byte so the
// display can tell them apart. A caller takes the bus lock with begin_transaction, sends, and
// releases it with end_transaction; both send functions go through send_framed, which splits long
// runs into several writes. The bus may be a shared I2C object or one embedded in this object, and
// the optional reset pin is tracked by the type stored in its own header.
static i2cdisplaybus_i2cdisplaybus_obj_t *i2cbus(zn_obj_t self) {
    return static_cast<i2cdisplaybus_i2cdisplaybus_obj_t *>(ZN_OBJ_TO_PTR(self));
}

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, const mcu_pin_obj_t *reset) {
    // The None type marks the absence of a reset pin; reset and deinit test it before touching the
    // pin, so it is set before anything can fail.
    self->reset.base.type = &zn_type_NoneType;
    if (reset != nullptr) {
        self->reset.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->reset, reset);
        common_hal_digitalio_digitalinout_switch_to_output(&self->reset, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(reset);
        // Pulses the line before the probe, so the display is out of reset when it is asked to
        // answer.
        common_hal_i2cdisplaybus_i2cdisplaybus_reset(ZN_OBJ_FROM_PTR(self));
    }
    self->bus = i2c;
    if (!common_hal_busio_i2c_probe(i2c, static_cast<uint8_t>(device_address))) {
        self->base.type = &zn_type_NoneType;
        // With bus already null, the deinit below gives back just the reset pin and leaves the I2C
        // bus alone.
        self->bus = nullptr;
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(self);
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Unable to find I2C Display at %x"), device_address);
    }
    common_hal_busio_i2c_never_reset(i2c);
    self->address = device_address;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    // Just the embedded bus is shut down; a shared one belongs to whoever created it and may serve
    // other devices.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_i2c_deinit(self->bus);
    }
    self->bus = nullptr;
    if (self->reset.base.type == &digitalio_digitalinout_type) {
        common_hal_digitalio_digitalinout_deinit(&self->reset);
    }
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(zn_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = i2cbus(obj);
    if (self->reset.base.type != &digitalio_digitalinout_type) {
        return false;
    }
    common_hal_digitalio_digitalinout_set_value(&self->reset, false);
    // Holds the active-low line down for 4 microseconds, spinning instead of sleeping.
    k_busy_wait(4);
    common_hal_digitalio_digitalinout_set_value(&self->reset, true);
    return true;
}

// Finds out by taking the lock and dropping it at once, so the answer holds for that moment only;
// begin_transaction can still fail afterwards.
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(zn_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = i2cbus(obj);
    if (!common_hal_busio_i2c_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_i2c_unlock(self->bus);
    return true;
}

// Returns false without waiting when the lock is taken. After true, the caller must call
// end_transaction or the bus stays locked.
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(zn_obj_t obj) {
    return common_hal_busio_i2c_try_lock(i2cbus(obj)->bus);
}

// The framed copy lives on the stack up to this size; longer sends go in several writes of whole
// frames, so the stack use does not follow the length a caller passes.
static constexpr uint32_t FRAME_BYTES = 256;

// Writes one leading byte (0x80 for commands, with each byte, or 0x40 once for data) and the
// bytes: a command run (first, then rest) or a data run (rest only).
static void send_framed(i2cdisplaybus_i2cdisplaybus_obj_t *self, bool commands, const uint8_t *first, const uint8_t *rest,
                        uint32_t rest_length) {
    // Without this, an empty data send would put a lone control byte on the bus.
    if (first == nullptr && rest_length == 0) {
        return;
    }
    uint8_t frame[FRAME_BYTES];
    uint32_t n = 0;
    // Data needs one 0x40 for a whole write, while each command byte gets its own 0x80: command
    // 0x81 with parameter 0x7F goes out as 80 81 80 7F.
    if (!commands) {
        frame[n++] = 0x40;
    } else if (first != nullptr) {
        frame[n++] = 0x80;
        frame[n++] = *first;
    }
    for (uint32_t i = 0; i < rest_length; i++) {
        // Asks for two free bytes in a command run, so a 0x80 is never parted from its byte. A
        // full write holds 128 command pairs, or 0x40 and 255 data bytes; 600 data bytes go out as
        // 255, 255 and 90.
        if (n + (commands ? 2u : 1u) > FRAME_BYTES) {
            common_hal_busio_i2c_write(self->bus, self->address, frame, n);
            n = 0;
            if (!commands) {
                // Each write is a new I2C message, so the data marker has to be repeated.
                frame[n++] = 0x40;
            }
        }
        if (commands) {
            frame[n++] = 0x80;
        }
        frame[n++] = rest[i];
    }
    // The loop flushes only when another byte is waiting, so this last write always has something
    // to carry.
    common_hal_busio_i2c_write(self->bus, self->address, frame, n);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_send(zn_obj_t obj, display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length) {
    (void)chip_select;
    // The chip select behaviour has no use here, as I2C picks the device by address.
    send_framed(i2cbus(obj), byte_type == DISPLAY_COMMAND, nullptr, data, data_length);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_send_commands(zn_obj_t obj, uint8_t command, const uint8_t *data,
                                                          uint32_t data_length) {
    // The parameters are framed as command bytes too, not as data.
    send_framed(i2cbus(obj), true, &command, data, data_length);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(zn_obj_t obj) { common_hal_busio_i2c_unlock(i2cbus(obj)->bus); }

// Reports the I2C object to the garbage collector so that it is not freed while the display bus
// still points to it.
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(zn_obj_t obj) { gc_collect_ptr(i2cbus(obj)->bus); }
