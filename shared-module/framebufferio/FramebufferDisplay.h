// A display over an object that owns its pixel memory (the framebuffer protocol): refreshes draw
// straight into that memory and hand the framebuffer the rows that changed.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// A display is drawn here through a table of functions supplied by the object that owns the
// pixels. The display object keeps that object next to its table and caches details of the memory
// such as its buffer, first pixel offset and row stride. A refresh draws into the buffer and then
// passes a bitmask of changed rows to swapbuffers. The getters describe size, pixel packing and
// timing, and the functions after the two types build, refresh, dim and release the display.
typedef struct _framebuffer_p_t {
    uint16_t name; // ZN_QSTR_protocol_framebuffer
    void (*get_bufinfo)(zn_obj_t self, zn_buffer_info_t *bufinfo);
    // With one bit for each row, the largest height allowed below, 1024 rows, takes 1024 / 8 = 128
    // bytes of bitmask.
    void (*swapbuffers)(zn_obj_t self, uint8_t *dirty_row_bitmask);
    void (*deinit)(zn_obj_t self);
    int (*get_width)(zn_obj_t self);
    int (*get_height)(zn_obj_t self);
    int (*get_bytes_per_cell)(zn_obj_t self);
    int (*get_color_depth)(zn_obj_t self);
    int (*get_first_pixel_offset)(zn_obj_t self);
    bool (*get_grayscale)(zn_obj_t self);
    int (*get_native_frames_per_second)(zn_obj_t self);
    bool (*get_pixels_in_byte_share_row)(zn_obj_t self);
    bool (*get_reverse_pixels_in_byte)(zn_obj_t self);
    bool (*get_reverse_pixels_in_word)(zn_obj_t self);
    int (*get_row_stride)(zn_obj_t self);
    zn_float_t (*get_brightness)(zn_obj_t self);
    bool (*set_brightness)(zn_obj_t self, zn_float_t brightness);
} framebuffer_p_t;

// The base header has to stay the first member, because the runtime finds an object's type by
// reading the start of the object.
typedef struct {
    zn_obj_base_t base;
    displayio_display_core_t core;
    // This object owns the memory that drawing goes into, so it must stay alive for as long as the
    // display may refresh.
    zn_obj_t framebuffer;
    // Its functions take the framebuffer field as their self, so the two fields must be set as a
    // pair.
    const framebuffer_p_t *framebuffer_protocol;
    zn_buffer_info_t bufinfo;
    uint64_t last_refresh_call;
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    // The protocol's getters return int while these fields hold 16 bits, so values must lie
    // between 0 and 65535.
    uint16_t first_pixel_offset;
    uint16_t row_stride;
    bool auto_refresh;
    bool first_manual_refresh;
} framebufferio_framebufferdisplay_obj_t;

extern const zn_obj_type_t framebufferio_framebufferdisplay_type;

// The largest framebuffer height (rows in the dirty-row bitmask).
#define FRAMEBUFFERIO_MAX_ROWS (1024)

void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self, zn_obj_t framebuffer,
                                                           uint16_t rotation, bool auto_refresh);
bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame);
// The framebuffer's brightness, or -1 when it has none to adjust.
zn_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self);
// False when the framebuffer cannot adjust its brightness.
bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                zn_float_t brightness);
void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self, bool auto_refresh);
void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self);
bool common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                displayio_group_t *root_group);
void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self);
void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self);
