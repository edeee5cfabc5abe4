// An e-paper panel on a FourWire or I2CDisplayBus bus: each refresh wakes the controller with a
// start sequence, writes one or two colour planes, starts the physical update with a refresh
// sequence and lets it complete in the background (busy pin or a fixed time) before the stop
// sequence. The three sequences are kept on the port heap so the display outlives program runs.
#pragma once

#include "py/obj.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/display_core.h"

typedef struct {
    zn_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    digitalio_digitalinout_obj_t busy; // type word NoneType without a busy pin
    uint32_t milliseconds_per_frame;
    uint8_t *start_sequence;
    uint8_t *stop_sequence;
    uint8_t *refresh_sequence;
    uint16_t start_sequence_len;
    uint16_t stop_sequence_len;
    uint16_t refresh_sequence_len;
    uint16_t start_up_time_ms;
    uint16_t refresh_time;
    uint16_t write_black_ram_command;
    uint16_t write_color_ram_command; // 0x100: no colour plane
    uint8_t hue;
    bool busy_state;
    bool black_bits_inverted;
    bool color_bits_inverted;
    bool refreshing;
    bool grayscale;
    bool acep;
    bool two_byte_sequence_length;
    display_chip_select_behavior_t chip_select;
} epaperdisplay_epaperdisplay_obj_t;

typedef struct {
    zn_obj_t bus;
    const uint8_t *start_sequence;
    uint32_t start_sequence_len;
    zn_float_t start_up_time;
    const uint8_t *stop_sequence;
    uint32_t stop_sequence_len;
    uint16_t width, height, ram_width, ram_height;
    int16_t colstart, rowstart;
    uint16_t rotation;
    uint16_t set_column_window_command, set_row_window_command, set_current_column_command, set_current_row_command;
    uint16_t write_black_ram_command;
    bool black_bits_inverted;
    uint16_t write_color_ram_command;
    bool color_bits_inverted;
    uint32_t highlight_color, highlight_color2;
    const uint8_t *refresh_sequence;
    uint32_t refresh_sequence_len;
    zn_float_t refresh_time;
    const mcu_pin_obj_t *busy_pin;
    bool busy_state;
    zn_float_t seconds_per_frame;
    bool always_toggle_chip_select, grayscale, acep, spectra6, two_byte_sequence_length, address_little_endian;
} epaperdisplay_construct_args_t;

extern const zn_obj_type_t epaperdisplay_epaperdisplay_type;

// False when an entry of the sequence runs past its end.
bool epaperdisplay_sequence_valid(const uint8_t *seq, uint32_t len, bool two_byte_sequence_length);

void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args);
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self);
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self);
bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence, uint32_t len,
                                                                zn_float_t seconds_per_frame);
void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation);
bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self, displayio_group_t *group);

void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self);
void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self);
// Called by the supervisor between runs: ms left before a refresh is allowed, 0 after a
// refresh (or with no e-paper showing the terminal), 1 when the refresh did not happen.
uint32_t maybe_refresh_epaperdisplay(void);
