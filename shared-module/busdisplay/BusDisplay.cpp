// BusDisplay: initialisation, backlight, rotation, paced and automatic refresh.
#include "shared-module/busdisplay/BusDisplay.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display/terminal_hooks.h"
#include "supervisor/shared/tick.h"

// Drives a display controller over a bus: it sends the start-up commands, controls brightness and
// decides when frames are drawn. An init sequence is a chain of entries holding a command byte, a
// length byte, the data and an optional delay byte. The check here must pass before construction,
// because the sending code follows the lengths without bounds tests. Layer and area work is left
// to the shared display core, while bus traffic goes through begin and end transaction pairs.
// Frames come either from explicit refresh calls or from the background hook, which acts only
// while auto refresh is on.
bool busdisplay_init_sequence_valid(const uint8_t *seq, uint32_t len) {
    uint32_t i = 0;
    while (i < len) {
        // An entry needs at least its command and length bytes; a lone byte at the end is
        // rejected. An empty sequence never enters the loop and is valid.
        if (len - i < 2) {
            return false;
        }
        uint32_t n = seq[i + 1] & 0x7Fu;
        // The low seven bits of the length byte count the data and the top bit announces a delay
        // byte. A length byte of 0x82 gives 2 + 2 + 1 = 5 bytes.
        uint32_t entry = 2u + n + ((seq[i + 1] & 0x80u) ? 1u : 0u);
        // Comparing with the bytes that remain, instead of adding to i, cannot overflow.
        if (entry > len - i) {
            return false;
        }
        i += entry;
    }
    return true;
}

// Blocks until the bus is free. Background callbacks keep running meanwhile, and a user interrupt
// ends the wait with a RuntimeError, so a bus that stays busy does not hang the program for good.
static void wait_for_transaction(busdisplay_busdisplay_obj_t *self) {
    while (!displayio_display_bus_begin_transaction(&self->bus)) {
        background_callback_run_all();
        if (zn_hal_is_interrupted()) {
            zn_raise_RuntimeError_varg(ZN_ERROR_TEXT("%q init failed"), ZN_QSTR_display);
        }
    }
}

static void send_init_sequence(busdisplay_busdisplay_obj_t *self, const uint8_t *seq, uint32_t len) {
    displayio_display_bus_t *bus = &self->bus;
    for (uint32_t i = 0; i < len;) {
        uint8_t command = seq[i];
        uint32_t n = seq[i + 1] & 0x7Fu;
        bool delay = (seq[i + 1] & 0x80u) != 0;
        const uint8_t *data = seq + i + 2;
        wait_for_transaction(self);
        if (bus->data_as_commands) {
            // Exactly large enough: one command byte plus the 127 data bytes that a seven-bit
            // length can announce.
            uint8_t full[128];
            full[0] = command;
            memcpy(full + 1, data, n);
            bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, full, n + 1);
        } else {
            // Chip select is toggled after the command only when data follows it.
            bus->send(bus->bus, DISPLAY_COMMAND, n > 0 ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED, &command, 1);
            bus->send(bus->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, data, n);
        }
        // The transaction ends before the delay, so the bus is not held while the controller
        // settles.
        displayio_display_bus_end_transaction(bus);
        // Entries without a delay byte still wait 10 ms. A delay byte gives the time in
        // milliseconds, except that 255 stands for 500.
        uint32_t ms = 10;
        if (delay) {
            ms = data[n] == 255 ? 500 : data[n];
        }
        zn_hal_delay_ms(ms);
        // Must advance by the same amount as the entry size in busdisplay_init_sequence_valid, or
        // the two would disagree on where entries start.
        i += 2 + n + (delay ? 1 : 0);
    }
}

void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, zn_obj_t bus, uint16_t width, uint16_t height, int16_t colstart, int16_t rowstart,
    uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
    bool reverse_pixels_in_byte, bool reverse_bytes_in_word, uint8_t set_column_command, uint8_t set_row_command,
    uint8_t write_ram_command, const uint8_t *init_sequence, uint32_t init_sequence_len, const mcu_pin_obj_t *backlight_pin,
    uint16_t brightness_command, zn_float_t brightness, bool single_byte_bounds, bool data_as_commands, bool auto_refresh,
    uint16_t native_frames_per_second, bool backlight_on_high, bool SH1107_addressing, uint32_t backlight_pwm_frequency) {
    (void)backlight_pwm_frequency;
    // Cleared first because background callbacks may run while the init sequence waits for the
    // bus, and busdisplay_busdisplay_background must not draw on a half-built display. The
    // requested setting is applied as the very last step.
    self->auto_refresh = false;
    displayio_display_core_construct(&self->core, width, height, rotation, color_depth, grayscale, pixels_in_byte_share_row,
                                     bytes_per_cell, reverse_pixels_in_byte, reverse_bytes_in_word);
    uint16_t ram = single_byte_bounds ? 255 : 256;
    displayio_display_bus_construct(&self->bus, bus, ram, ram, colstart, rowstart, set_column_command, set_row_command, 0x100,
                                    0x100, data_as_commands, false, SH1107_addressing && color_depth == 1, false);
    self->native_frames_per_second = native_frames_per_second;
    // Whole milliseconds, rounded down: 60 frames per second give 16. A rate of 0 is kept as 0 to
    // avoid the division.
    self->native_ms_per_frame = native_frames_per_second == 0 ? 0 : static_cast<uint16_t>(1000u / native_frames_per_second);
    self->write_ram_command = write_ram_command;
    self->brightness_command = brightness_command;
    self->backlight_on_high = backlight_on_high;
    self->first_manual_refresh = !auto_refresh;
    // Needs the bus set up above, and comes before the brightness and root group steps so that the
    // controller is configured when they act.
    send_init_sequence(self, init_sequence, init_sequence_len);
    // The type word tells whether a backlight line exists; set_brightness and release_busdisplay
    // both test it, so it needs a value even without a pin. A pin that is already in use is
    // treated like no pin.
    self->backlight_inout.base.type = &zn_type_NoneType;
    if (backlight_pin != nullptr && common_hal_mcu_pin_is_free(backlight_pin)) {
        self->backlight_inout.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->backlight_inout, backlight_pin);
        common_hal_never_reset_pin(backlight_pin);
    }
    // The result is ignored: with neither a backlight line nor a brightness command this returns
    // false, and construction still goes on.
    common_hal_busdisplay_busdisplay_set_brightness(self, brightness);
    displayio_group_t *terminal = supervisor_terminal_group();
    // A group can have only one parent, so the terminal becomes the root only while it is in no
    // other group.
    if (terminal != nullptr && !terminal->in_group) {
        common_hal_busdisplay_busdisplay_set_root_group(self, terminal);
    }
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, auto_refresh);
}

bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, zn_float_t brightness) {
    if (!self->backlight_on_high) {
        brightness = 1.0f - brightness;
    }
    if (self->backlight_inout.base.type == &digitalio_digitalinout_type) {
        // The line is only on or off here, with no levels between: it is driven high just for
        // values above 0.99.
        common_hal_digitalio_digitalinout_switch_to_output(&self->backlight_inout, brightness > 0.99f, DRIVE_MODE_PUSH_PULL);
    } else {
        // 0x100 does not fit in a command byte, so it can mark a controller without a brightness
        // command.
        if (self->brightness_command == 0x100) {
            return false;
        }
        // One attempt only, unlike the init sequence: on a busy bus the caller gets false and the
        // stored brightness stays as it was.
        if (!displayio_display_bus_begin_transaction(&self->bus)) {
            return false;
        }
        // Scales 0 to 1 onto one byte, rounding down, so 0.5 becomes 127. The value must lie
        // within 0 to 1 for the conversion to fit.
        uint8_t level = static_cast<uint8_t>(brightness * 255.0f);
        uint8_t command = static_cast<uint8_t>(self->brightness_command);
        displayio_display_bus_t *bus = &self->bus;
        if (bus->data_as_commands) {
            uint8_t both[2] = {command, level};
            bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, both, 2);
        } else {
            bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &command, 1);
            bus->send(bus->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, &level, 1);
        }
        displayio_display_bus_end_transaction(bus);
    }
    self->current_brightness = brightness;
    return true;
}

zn_float_t common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self) { return self->current_brightness; }

void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation) {
    displayio_display_core_rotate(&self->core, rotation, self == &displays[0].display);
}

uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self) { return self->core.rotation; }

static void refresh_display(busdisplay_busdisplay_obj_t *self) {
    displayio_display_bus_refresh(&self->bus, &self->core, self->write_ram_command);
}

// Adapts refresh_display to the untyped callback that the paced refresh in the display core takes.
static void draw_frame(void *display) { refresh_display(static_cast<busdisplay_busdisplay_obj_t *>(display)); }

bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame) {
    // The pacing state lives in this object and is passed by address, so each display keeps its
    // own timing. The core gets draw_frame with self as its argument to do the actual drawing.
    return displayio_display_core_paced_refresh(&self->core, self->auto_refresh, &self->first_manual_refresh,
                                                &self->last_refresh_call, target_ms_per_frame, maximum_ms_per_real_frame,
                                                draw_frame, self);
}

void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh) {
    // Both flags go in by address because changing the mode also concerns the first manual refresh
    // that follows.
    displayio_display_core_set_auto_refresh(&self->auto_refresh, &self->first_manual_refresh, auto_refresh);
}

bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self) { return self->auto_refresh; }

bool common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self, displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

zn_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self) {
    // A missing group is reported as None, so scripts never receive a null object.
    return self->core.current_group == nullptr ? zn_const_none : ZN_OBJ_FROM_PTR(self->core.current_group);
}

uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self) { return self->core.width; }
uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self) { return self->core.height; }
zn_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self) { return self->bus.bus; }

void busdisplay_busdisplay_fill_row(busdisplay_busdisplay_obj_t *self, uint16_t y, uint32_t *buffer) {
    displayio_display_core_fill_row(&self->core, y, buffer);
}

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self) {
    // Measures from the core's last refresh, not from last_refresh_call, which belongs to the
    // paced path. The comparison is strict: with 16 ms per frame, a redraw starts once 17 ms have
    // passed.
    if (self->auto_refresh && (supervisor_ticks_ms64() - self->core.last_refresh) > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

void reset_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Auto refresh goes back on so that the terminal shown next reaches the screen without a
    // script asking for it.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, true);
    displayio_display_core_show_terminal(&self->core);
}

void release_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Turned off before the core is released, so that the background hook no longer draws from it.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    // The backlight object was constructed only if a free pin was given, so it may be torn down
    // only in that case.
    if (self->backlight_inout.base.type == &digitalio_digitalinout_type) {
        common_hal_digitalio_digitalinout_deinit(&self->backlight_inout);
    }
}

// Passes on to the core and the bus so that both can report the heap objects they hold to the
// garbage collector.
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self) {
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}
