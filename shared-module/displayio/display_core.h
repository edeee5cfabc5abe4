// The parts every display kind shares: size, rotation, root group, colour space and clipping;
// and the display-bus adapter of the command-driven kinds, with its window commands.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/area.h"

typedef enum { DISPLAY_COMMAND = 0, DISPLAY_DATA = 1 } display_byte_type_t;
typedef enum { CHIP_SELECT_UNTOUCHED = 0, CHIP_SELECT_TOGGLE_EVERY_BYTE = 1 } display_chip_select_behavior_t;

typedef bool (*display_bus_bus_reset)(zn_obj_t bus);
typedef bool (*display_bus_bus_free)(zn_obj_t bus);
typedef bool (*display_bus_begin_transaction)(zn_obj_t bus);
typedef void (*display_bus_send)(zn_obj_t bus, display_byte_type_t byte_type, display_chip_select_behavior_t chip_select,
                                 const uint8_t *data, uint32_t data_length);
typedef void (*display_bus_end_transaction)(zn_obj_t bus);
typedef void (*display_bus_flush)(zn_obj_t bus);
typedef void (*display_bus_collect_ptrs)(zn_obj_t bus);

typedef struct {
    displayio_group_t *current_group;
    uint64_t last_refresh;
    displayio_buffer_transform_t transform;
    displayio_area_t area;
    uint16_t width;
    uint16_t height;
    uint16_t rotation;
    _displayio_colorspace_t colorspace;
    bool full_refresh;
    bool refresh_in_progress;
} displayio_display_core_t;

typedef struct {
    zn_obj_t bus;
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_flush flush;
    display_bus_collect_ptrs collect_ptrs;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t column_command;
    uint16_t row_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    bool data_as_commands;
    bool always_toggle_chip_select;
    bool SH1107_addressing;
    bool address_little_endian;
} displayio_display_bus_t;

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height, uint16_t rotation,
                                      uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
                                      uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
uint16_t displayio_display_core_get_width(displayio_display_core_t *self);
uint16_t displayio_display_core_get_height(displayio_display_core_t *self);
bool displayio_display_core_start_refresh(displayio_display_core_t *self);
void displayio_display_core_finish_refresh(displayio_display_core_t *self);
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area, displayio_area_t *clipped);
bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_display_core_fill_row(displayio_display_core_t *self, uint16_t y, uint32_t *buffer);

// Turns a display's automatic refresh on or off (the supervisor tick runs while one is on); the
// next manual refresh after turning it off is drawn at once.
void displayio_display_core_set_auto_refresh(bool *auto_refresh, bool *first_manual_refresh, bool on);

// No frame-rate target for a manual refresh.
#define DISPLAYIO_NO_TARGET (0xFFFFFFFFu)
// The pace of a manual refresh, shared by the displays: with auto refresh on, on the first manual
// refresh and without a target the frame is drawn at once; otherwise RuntimeError "Below minimum
// frame rate" when the last real frame is older than maximum_ms_per_real_frame, false when this
// call came later than the target allows, else a wait (running background work, ended by Ctrl-C)
// to the next frame time and the frame. draw draws the frame of display.
bool displayio_display_core_paced_refresh(displayio_display_core_t *self, bool auto_refresh, bool *first_manual_refresh,
                                          uint64_t *last_refresh_call, uint32_t target_ms_per_frame,
                                          uint32_t maximum_ms_per_real_frame, void (*draw)(void *display), void *display);
void release_display_core(displayio_display_core_t *self);
// Turns the display: width and height change places between upright and sideways, the console
// is laid out again when the display shows it (is_console), the root group's transform follows.
void displayio_display_core_rotate(displayio_display_core_t *self, int rotation, bool is_console);
// After a program run: lets go of the program's groups (they die with its heap) and shows the
// console group again.
void displayio_display_core_show_terminal(displayio_display_core_t *self);
void displayio_display_core_collect_ptrs(displayio_display_core_t *self);

void displayio_display_bus_construct(displayio_display_bus_t *self, zn_obj_t bus, uint16_t ram_width, uint16_t ram_height,
                                     int16_t colstart, int16_t rowstart, uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian);
bool displayio_display_bus_is_free(displayio_display_bus_t *self);
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self);
void displayio_display_bus_end_transaction(displayio_display_bus_t *self);
void displayio_display_bus_flush(displayio_display_bus_t *self);
void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self);
void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *core,
                                                displayio_area_t *area);

// The band refresh of the command-driven displays: sends every dirty area (or the whole display),
// band by band, with the window and RAM-write commands.
void displayio_display_bus_refresh(displayio_display_bus_t *self, displayio_display_core_t *core, uint8_t write_ram_command);

// The band layout of one clipped area (exposed for the engine's tests).
typedef struct {
    uint32_t rows_per_band;
    uint32_t bands;
    uint32_t pixels_per_band;
    uint32_t buffer_words;
    uint32_t mask_words;
} displayio_band_plan_t;
bool displayio_display_plan_bands(const displayio_display_bus_t *self, const displayio_display_core_t *core,
                                  const displayio_area_t *clipped, displayio_band_plan_t *plan);
