// FourWire: D/C, chip select and reset lines around SPI writes.
#include "shared-module/fourwire/FourWire.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"
#include <zephyr/kernel.h>

// Sends command and data bytes to a display controller over SPI while handling the control lines
// around them. A caller first begins a transaction, which locks the bus, applies this display's
// clock settings and pulls chip select low; it may then send as often as needed and must end the
// transaction to raise chip select and unlock. With a command line, its level tells commands from
// data; without one, that bit is packed in front of every byte. Lines that are None are skipped
// throughout.
static fourwire_fourwire_obj_t *fourwire(zn_obj_t self) { return static_cast<fourwire_fourwire_obj_t *>(ZN_OBJ_TO_PTR(self)); }

// A line of the bus as a private DigitalInOut, output high, kept over pin resets.
static zn_obj_t line_from_pin(zn_obj_t pin, qstr name, bool port_allocated, bool *owned) {
    // The owned flag is stored by the constructor and later tells release_line whether the line
    // object must be freed as well as deinitialised.
    zn_obj_t line = digitalinout_protocol_from_pin(pin, name, true, port_allocated, owned);
    if (line != zn_const_none) {
        // High is the idle level of chip select and reset, so setting up the lines neither selects
        // nor resets the controller.
        digitalinout_switch_to_output(line, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(line))->pin);
    }
    return line;
}

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, zn_obj_t command,
                                            zn_obj_t chip_select, zn_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase) {
    self->bus = spi;
    common_hal_busio_spi_never_reset(spi);
    self->frequency = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    // An object outside the collected heap must not depend on line objects inside it, so the lines
    // are then allocated from port memory too.
    bool port_allocated = !gc_ptr_on_heap(self);
    // None marks a line as absent. Setting all three first means that an exception while one is
    // being set up leaves no stale pointers in the others.
    self->command = zn_const_none;
    self->chip_select = zn_const_none;
    self->reset = zn_const_none;
    self->command = line_from_pin(command, ZN_QSTR_command, port_allocated, &self->own_command);
    self->reset = line_from_pin(reset, ZN_QSTR_reset, port_allocated, &self->own_reset);
    self->chip_select = line_from_pin(chip_select, ZN_QSTR_chip_select, port_allocated, &self->own_chip_select);
    // The reset pulse comes last, when chip select has already been driven high.
    if (self->reset != zn_const_none) {
        common_hal_fourwire_fourwire_reset(ZN_OBJ_FROM_PTR(self));
    }
}

// Writing None back through the pointer makes a second release of the same line do nothing.
static void release_line(zn_obj_t *line, bool owned) {
    if (*line == zn_const_none) {
        return;
    }
    digitalinout_deinit(*line);
    if (owned) {
        velvaneio_free_obj(*line);
    }
    *line = zn_const_none;
}

void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self) {
    // Only the built-in SPI copy is shut down here; a bus passed in from elsewhere stays usable
    // for its other users.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    release_line(&self->command, self->own_command);
    release_line(&self->chip_select, self->own_chip_select);
    release_line(&self->reset, self->own_reset);
}

bool common_hal_fourwire_fourwire_reset(zn_obj_t obj) {
    fourwire_fourwire_obj_t *self = fourwire(obj);
    if (self->reset == zn_const_none) {
        return false;
    }
    digitalinout_set_value(self->reset, false);
    // The wait is in microseconds: reset is held low for 1 ms, and the controller gets another 1
    // ms to start before the call returns. The thread spins meanwhile.
    k_busy_wait(1000);
    digitalinout_set_value(self->reset, true);
    k_busy_wait(1000);
    return true;
}

bool common_hal_fourwire_fourwire_bus_free(zn_obj_t obj) {
    fourwire_fourwire_obj_t *self = fourwire(obj);
    // The lock is taken only to test it and is given back at once, so the answer can be outdated
    // by the time the caller acts on it.
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_spi_unlock(self->bus);
    return true;
}

bool common_hal_fourwire_fourwire_begin_transaction(zn_obj_t obj) {
    fourwire_fourwire_obj_t *self = fourwire(obj);
    // This does not wait for the lock. After false the caller must neither send nor end the
    // transaction, because ending it would unlock a bus that someone else holds.
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    // Other users of the bus may have left different settings, so they are applied for each
    // transaction, and before chip select goes low so that the controller sees no clock change
    // while selected.
    common_hal_busio_spi_configure(self->bus, self->frequency, self->polarity, self->phase, 8);
    if (self->chip_select != zn_const_none) {
        digitalinout_set_value(self->chip_select, false);
    }
    return true;
}

static void pulse_chip_select(fourwire_fourwire_obj_t *self) {
    if (self->chip_select == zn_const_none) {
        return;
    }
    digitalinout_set_value(self->chip_select, true);
    k_busy_wait(1);
    digitalinout_set_value(self->chip_select, false);
}

// Each byte becomes nine bits, the D/C bit first, and k counts how many low bits of the latest
// byte are still unsent. With dc 1, the bytes 0x2A 0x01 form 1 00101010 1 00000001 and go out as
// 0x95, 0x40, 0x40, the last one filled up with zeros.
void fourwire_pack_9bit(uint8_t dc, const uint8_t *data, uint32_t length, void (*emit)(void *ctx, uint8_t byte), void *ctx,
                        bool *pad_pulse) {
    uint32_t previous = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t b = data[i];
        k = (k + 1) % 8;
        if (k != 0) {
            emit(ctx, static_cast<uint8_t>((previous << (9 - k)) | (static_cast<uint32_t>(dc) << (8 - k)) | (b >> k)));
        } else {
            // On every eighth word the seven leftover bits and the D/C bit fill one byte and the
            // data byte follows unshifted, so eight words take exactly nine bytes and nothing is
            // left over.
            emit(ctx, static_cast<uint8_t>(dc | (previous << 1)));
            emit(ctx, static_cast<uint8_t>(b));
        }
        previous = b;
    }
    *pad_pulse = k != 0;
    if (k != 0) {
        emit(ctx, static_cast<uint8_t>(previous << (8 - k)));
    }
}

static void emit_byte(void *ctx, uint8_t byte) { common_hal_busio_spi_write(static_cast<busio_spi_obj_t *>(ctx), &byte, 1); }

void common_hal_fourwire_fourwire_send(zn_obj_t obj, display_byte_type_t byte_type, display_chip_select_behavior_t chip_select,
                                       const uint8_t *data, uint32_t data_length) {
    fourwire_fourwire_obj_t *self = fourwire(obj);
    // Returning early leaves the command line and chip select untouched.
    if (data_length == 0) {
        return;
    }
    if (self->command == zn_const_none) {
        bool pad = false;
        fourwire_pack_9bit(byte_type == DISPLAY_DATA ? 1 : 0, data, data_length, emit_byte, self->bus, &pad);
        // The filler bits would be read as the start of another word. Raising chip select drops
        // them, and the next send starts on a word boundary.
        if (pad) {
            pulse_chip_select(self);
        }
        return;
    }
    // The level must be set before the first clock edge and holds for the whole send, so a command
    // and its data need separate calls.
    digitalinout_set_value(self->command, byte_type == DISPLAY_DATA);
    if (chip_select == CHIP_SELECT_TOGGLE_EVERY_BYTE) {
        for (uint32_t i = 0; i < data_length; i++) {
            common_hal_busio_spi_write(self->bus, &data[i], 1);
            pulse_chip_select(self);
        }
    } else {
        common_hal_busio_spi_write(self->bus, data, data_length);
    }
}

void common_hal_fourwire_fourwire_end_transaction(zn_obj_t obj) {
    fourwire_fourwire_obj_t *self = fourwire(obj);
    // Chip select goes high before the lock is released; otherwise the controller could take in
    // traffic that the next bus user sends to another device.
    if (self->chip_select != zn_const_none) {
        digitalinout_set_value(self->chip_select, true);
    }
    common_hal_busio_spi_unlock(self->bus);
}

// The collector does not scan an object that lives outside the heap by itself, so its references
// are marked here.
void common_hal_fourwire_fourwire_collect_ptrs(zn_obj_t obj) {
    fourwire_fourwire_obj_t *self = fourwire(obj);
    gc_collect_ptr(self->bus);
    gc_collect_ptr(ZN_OBJ_TO_PTR(self->command));
    gc_collect_ptr(ZN_OBJ_TO_PTR(self->chip_select));
    gc_collect_ptr(ZN_OBJ_TO_PTR(self->reset));
}
