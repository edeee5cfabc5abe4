// Display core: rotation, root group, clipping and the layer-tree fill.
#include "shared-module/displayio/display_core.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/shared/display/terminal_hooks.h"
#include "supervisor/shared/tick.h"

// Keeps the state a display driver builds on: size, rotation transform, colour space, root group
// and refresh flags. A frame runs from start_refresh, through clipping each area and filling it
// from the root group's layers, to finish_refresh; both ends stamp last_refresh, which the pacing
// code measures from. A new root group sets full_refresh, and only the end of a frame clears it.
// The group's in_group flag is shared with the rest of the layer tree, so a group can't be a root
// and sit elsewhere at once. Construction must come before all else, as it resets the colour
// space.
void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height, uint16_t rotation,
                                      uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
                                      uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    self->colorspace = {};
    self->colorspace.depth = static_cast<uint8_t>(color_depth);
    self->colorspace.grayscale = grayscale;
    // A depth of 1 gives bit 7 and a depth of 2 gives bit 6.
    self->colorspace.grayscale_bit = static_cast<uint8_t>(8 - color_depth);
    self->colorspace.pixels_in_byte_share_row = pixels_in_byte_share_row;
    self->colorspace.bytes_per_cell = bytes_per_cell;
    self->colorspace.reverse_pixels_in_byte = reverse_pixels_in_byte;
    self->colorspace.reverse_bytes_in_word = reverse_bytes_in_word;
    self->colorspace.dither = false;
    self->current_group = nullptr;
    // Zero stands for "never refreshed", which the e-paper rate limit reads as ready at once.
    self->last_refresh = 0;
    self->full_refresh = false;
    self->refresh_in_progress = false;
    if (supervisor_start_terminal) {
        supervisor_start_terminal(width, height);
    }
    self->width = width;
    self->height = height;
    displayio_display_core_set_rotation(self, rotation);
}

// Rebuilds the transform and the drawing area from the current width and height, without changing
// those two. The remainder keeps the sign of its operand, so callers pass an angle that isn't
// negative, as displayio_display_core_rotate does after normalising it.
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    int r = rotation % 360;
    self->rotation = static_cast<uint16_t>(r);
    displayio_buffer_transform_t *t = &self->transform;
    *t = null_transform;
    if (r == 180) {
        t->mirror_x = true;
        t->mirror_y = true;
    } else if (r != 0) {
        // A quarter turn swaps the axes and mirrors one of them: y for 270, x otherwise.
        t->transpose_xy = true;
        if (r == 270) {
            t->mirror_y = true;
        } else {
            t->mirror_x = true;
        }
    }
    self->area = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    // Groups draw in turned coordinates, so a 200 by 100 panel gets an area 100 wide and 200 high.
    if (t->transpose_xy) {
        self->area.x2 = static_cast<int16_t>(self->height);
        self->area.y2 = static_cast<int16_t>(self->width);
    }
    // A mirrored axis starts at its far edge and steps backwards: 180 degrees on 200 by 100 gives
    // x = 200, y = 100 and both steps -1.
    if (t->mirror_x) {
        t->x = static_cast<uint16_t>(self->area.x2);
        t->dx = -1;
    }
    if (t->mirror_y) {
        t->y = static_cast<uint16_t>(self->area.y2);
        t->dy = -1;
    }
}

// Passing nullptr detaches the current root. Setting the same root again succeeds without asking
// for a full redraw.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    if (root_group == self->current_group) {
        return true;
    }
    // The refusal comes before anything is changed, so the old root stays in place and marked when
    // false is returned.
    if (root_group != nullptr && root_group->in_group) {
        return false;
    }
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
    if (root_group != nullptr) {
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
    }
    self->current_group = root_group;
    self->full_refresh = true;
    return true;
}

uint16_t displayio_display_core_get_width(displayio_display_core_t *self) { return self->width; }
uint16_t displayio_display_core_get_height(displayio_display_core_t *self) { return self->height; }

// The flag admits one frame at a time: a true result must be paired with
// displayio_display_core_finish_refresh, or later starts keep failing.
bool displayio_display_core_start_refresh(displayio_display_core_t *self) {
    if (self->refresh_in_progress) {
        return false;
    }
    self->refresh_in_progress = true;
    self->last_refresh = supervisor_ticks_ms64();
    return true;
}

void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    // The group is told first so that it can end its record of changes; the stamp then counts the
    // next interval from the end of this frame.
    if (self->current_group != nullptr) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
    self->last_refresh = supervisor_ticks_ms64();
}

// Pixels per addressable unit of a sub-byte colour space (0 for whole-byte depths).
static uint32_t pixels_per_unit(const _displayio_colorspace_t *cs) {
    if (cs->depth == 0 || cs->depth >= 8) {
        return 0;
    }
    // Depth 1 with one byte per cell gives 8 pixels, depth 2 with two bytes gives 8 as well. A
    // cell size of 0 counts as 1.
    return (8u / cs->depth) * (cs->bytes_per_cell != 0 ? cs->bytes_per_cell : 1u);
}

// False means that the area lies outside the display, and clipped is then not to be used.
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area, displayio_area_t *clipped) {
    if (!displayio_area_compute_overlap(&self->area, area, clipped)) {
        return false;
    }
    int32_t u = static_cast<int32_t>(pixels_per_unit(&self->colorspace));
    if (u == 0) {
        return true;
    }
    // Partial bytes can't be sent, so the axis along which pixels share a byte is widened
    // outwards. With 8 pixels per unit, 3 to 13 becomes 0 to 16.
    int16_t *lo = self->colorspace.pixels_in_byte_share_row ? &clipped->x1 : &clipped->y1;
    int16_t *hi = self->colorspace.pixels_in_byte_share_row ? &clipped->x2 : &clipped->y2;
    *lo = static_cast<int16_t>((*lo / u) * u);
    *hi = static_cast<int16_t>(((*hi + u - 1) / u) * u);
    return true;
}

bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if (self->current_group == nullptr) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

// Renders row y of the display, 16-bit pixels two to a word, in column runs so that the
// coverage mask on the stack stays small.
void displayio_display_core_fill_row(displayio_display_core_t *self, uint16_t y, uint32_t *buffer) {
    constexpr uint32_t RUN = 1024;
    uint32_t mask[RUN / 32 + 1];
    uint32_t width = self->width;
    // A width of 1500 gives runs 0 to 1024 and 1024 to 1500, the second starting at word 512. RUN
    // is even, so every run begins on a word boundary.
    for (uint32_t x = 0; x < width; x += RUN) {
        uint32_t end = x + RUN < width ? x + RUN : width;
        displayio_area_t area = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(end),
                                 static_cast<int16_t>(y + 1), nullptr};
        memset(mask, 0, sizeof mask);
        displayio_display_core_fill_area(self, &area, mask, buffer + x / 2);
    }
}

void displayio_display_core_set_auto_refresh(bool *auto_refresh, bool *first_manual_refresh, bool on) {
    *first_manual_refresh = !on;
    // The tick is switched only on a real change, which keeps enable and disable calls paired when
    // the same value is set twice.
    if (on != *auto_refresh) {
        if (on) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    *auto_refresh = on;
}

bool displayio_display_core_paced_refresh(displayio_display_core_t *self, bool auto_refresh, bool *first_manual_refresh,
                                          uint64_t *last_refresh_call, uint32_t target_ms_per_frame,
                                          uint32_t maximum_ms_per_real_frame, void (*draw)(void *display), void *display) {
    // A target of 0 ms per frame cannot be paced: it counts as no target.
    if (auto_refresh || *first_manual_refresh || target_ms_per_frame == DISPLAYIO_NO_TARGET || target_ms_per_frame == 0) {
        *first_manual_refresh = false;
        draw(display);
        return true;
    }
    uint64_t now = supervisor_ticks_ms64();
    uint32_t since_real = static_cast<uint32_t>(now - self->last_refresh);
    if (since_real > maximum_ms_per_real_frame) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Below minimum frame rate"));
    }
    uint32_t since_call = static_cast<uint32_t>(now - *last_refresh_call);
    *last_refresh_call = now;
    // The call time is stored before this test, so a late call that skips its frame still gives
    // the next call a fresh starting point.
    if (since_call > target_ms_per_frame) {
        return false;
    }
    // Aligns the frame to a multiple of the target since the last real one: with a target of 50 ms
    // and 130 ms gone, the wait is 20 ms.
    uint32_t wait = target_ms_per_frame - (since_real % target_ms_per_frame);
    while (static_cast<uint32_t>(supervisor_ticks_ms64() - *last_refresh_call) < wait) {
        background_callback_run_all();
        if (zn_hal_is_interrupted()) {
            break;
        }
    }
    *first_manual_refresh = false;
    draw(display);
    return true;
}

// Frees the root group for use on another display.
void release_display_core(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
}

void displayio_display_core_collect_ptrs(displayio_display_core_t *self) {
    gc_collect_ptr(self->current_group);
}

static bool is_transposed(int rotation) { return rotation == 90 || rotation == 270; }

void displayio_display_core_rotate(displayio_display_core_t *self, int rotation, bool is_console) {
    // A negative rotation turns the other way: -90 is 270.
    int r = ((rotation % 360) + 360) % 360;
    // Sizes swap only between upright and sideways, so 0 to 180 leaves them alone. This has to
    // precede set_rotation, which derives the area from them.
    if (is_transposed(self->rotation) != is_transposed(r)) {
        uint16_t w = self->width;
        self->width = self->height;
        self->height = w;
    }
    displayio_display_core_set_rotation(self, r);
    if (is_console) {
        if (supervisor_stop_terminal) {
            supervisor_stop_terminal();
        }
        if (supervisor_start_terminal) {
            supervisor_start_terminal(self->width, self->height);
        }
    }
    // The root copied nothing that follows the turn by itself, so it is handed the new transform
    // explicitly.
    if (self->current_group != nullptr) {
        displayio_group_update_transform(self->current_group, &self->transform);
    }
}

void displayio_display_core_show_terminal(displayio_display_core_t *self) {
    displayio_group_t *terminal = supervisor_terminal_group();
    displayio_group_t *root = self->current_group;
    // The program's groups die with its heap: the display lets go of them now.
    if (root != nullptr && gc_ptr_on_heap(root)) {
        displayio_display_core_set_root_group(self, nullptr);
    }
    if (terminal == nullptr) {
        return;
    }
    // A parent on the program's heap is about to vanish, so the terminal leaves it before it can
    // become a root.
    if (terminal->parent != nullptr && gc_ptr_on_heap(terminal->parent)) {
        displayio_group_leave_parent(terminal);
    }
    common_hal_displayio_group_set_x(terminal, 0);
    common_hal_displayio_group_set_y(terminal, 0);
    if (supervisor_start_terminal) {
        supervisor_start_terminal(self->width, self->height);
    }
    // A terminal that is already in use, here or elsewhere, is left where it is.
    if (!terminal->in_group) {
        displayio_display_core_set_root_group(self, terminal);
    }
}
