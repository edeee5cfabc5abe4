// FramebufferDisplay: bands of the layer tree rendered into the framebuffer's own memory, row by
// row, with a bitmask of the rows written.
#include "shared-module/framebufferio/FramebufferDisplay.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display/terminal_hooks.h"
#include "supervisor/shared/tick.h"

namespace {

// The band buffer is on the stack: 128 words are 512 bytes, or 256 pixels at 16 bits and 4096
// pixels at 1 bit.
constexpr uint32_t BAND_WORDS = 128;

// Members of the framebuffer protocol may be null; the given default then stands in for the
// answer.
template <typename R, typename F>
R ask(zn_obj_t fb, F fun, R otherwise) {
    return fun != nullptr ? fun(fb) : otherwise;
}

// Copies one rendered band into the framebuffer rows and marks them dirty.
void copy_band(framebufferio_framebufferdisplay_obj_t *self, const displayio_area_t *band, const uint32_t *buffer,
               uint8_t *dirty) {
    uint32_t depth = self->core.colorspace.depth;
    uint32_t row_bytes = static_cast<uint32_t>(band->x2 - band->x1) * depth / 8;
    const uint8_t *src = reinterpret_cast<const uint8_t *>(buffer);
    uint8_t *base = static_cast<uint8_t *>(self->bufinfo.buf);
    for (int32_t y = band->y1; y < band->y2; y++, src += row_bytes) {
        // For example, row 2 with a stride of 640 and x1 = 10 at 16 bits starts 1280 + 20 = 1300
        // bytes after the first pixel.
        size_t at = self->first_pixel_offset + static_cast<size_t>(y) * self->row_stride + static_cast<uint32_t>(band->x1) * depth / 8;
        // A row that would leave the memory (sub-byte alignment at the last row) is clamped.
        size_t n = row_bytes;
        // A row that starts beyond the end is skipped, yet src still moves on in the loop header,
        // so later rows keep their own data.
        if (at >= self->bufinfo.len) {
            continue;
        }
        if (n > self->bufinfo.len - at) {
            n = self->bufinfo.len - at;
        }
        memcpy(base + at, src, n);
        // There is one bit per row: row 10 sets bit 2 of byte 1. The check keeps the write inside
        // the bitmask.
        if (y < FRAMEBUFFERIO_MAX_ROWS) {
            dirty[y / 8] |= static_cast<uint8_t>(1u << (y % 8));
        }
    }
}

// Renders one changed area in bands small enough for the stack buffer: the area is clipped,
// widened to whole bytes, cut into column strips if a row is too long, and each strip is drawn a
// few rows at a time.
void refresh_area(framebufferio_framebufferdisplay_obj_t *self, const displayio_area_t *area, uint8_t *dirty) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return;
    }
    const _displayio_colorspace_t *cs = &self->core.colorspace;
    uint32_t depth = cs->depth;
    // Pixels per byte for the small depths: 8 at 1 bit, 2 at 4 bits.
    uint32_t unit = depth < 8 ? 8 / depth : 1;
    // copy_band moves whole bytes, so the edges are rounded outwards. With 8 pixels per byte, x
    // from 5 to 18 becomes 0 to 24, and the neighbouring pixels are rendered again instead of
    // being overwritten with blanks.
    if (depth < 8 && cs->pixels_in_byte_share_row) {
        clipped.x1 = static_cast<int16_t>((clipped.x1 / unit) * unit);
        clipped.x2 = static_cast<int16_t>(((clipped.x2 + unit - 1) / unit) * unit);
    }
    uint32_t per_band = BAND_WORDS * 32 / depth;
    uint32_t w = displayio_area_width(&clipped);
    // Column strips of whole units when a row does not fit the band buffer.
    uint32_t sw = w < per_band ? w : (per_band / unit) * unit;
    uint32_t buffer[BAND_WORDS];
    // The mask has one bit per pixel, sized for the worst case of 4096 pixels at 1 bit, plus a
    // spare word.
    uint32_t mask[BAND_WORDS * 32 / 32 + 1];
    // A 320 pixel wide area at 16 bits is done as a strip of 256 and a strip of 64.
    for (uint32_t x = 0; x < w; x += sw) {
        displayio_area_t strip = clipped;
        strip.x1 = static_cast<int16_t>(clipped.x1 + x);
        strip.x2 = static_cast<int16_t>(x + sw < w ? strip.x1 + sw : clipped.x2);
        uint32_t sw_now = displayio_area_width(&strip);
        // A narrower strip gets more rows per band: at 16 bits, 256 pixels of room give 2 rows of
        // 100 or 4 rows of 64.
        uint32_t rows = per_band / sw_now;
        // Here the pixels of a byte are stacked vertically, so a band should hold a whole number
        // of such groups of rows.
        if (depth < 8 && !cs->pixels_in_byte_share_row) {
            rows = (rows / unit) * unit;
        }
        // Rounding down can leave zero, and the loop below would then never advance.
        if (rows == 0) {
            rows = 1;
        }
        for (int32_t y = strip.y1; y < strip.y2; y += rows) {
            displayio_area_t band = strip;
            band.y1 = static_cast<int16_t>(y);
            band.y2 = static_cast<int16_t>(y + static_cast<int32_t>(rows) < strip.y2 ? y + rows : strip.y2);
            band.next = nullptr;
            // Both buffers are cleared for each band, since leftover mask bits would make pixels
            // count as already drawn.
            memset(buffer, 0, sizeof(buffer));
            memset(mask, 0, sizeof(mask));
            displayio_display_core_fill_area(&self->core, &band, mask, buffer);
            copy_band(self, &band, buffer, dirty);
            // Other background work gets a turn between bands, so a large refresh does not hold it
            // up until the end.
            background_callback_run_all();
        }
    }
}

} // namespace

// Draws one frame: collects the changed areas, renders them into the framebuffer's memory and
// hands over the rows written. Once the core has accepted the start of a refresh, every way out
// must also finish it.
static void refresh_display(framebufferio_framebufferdisplay_obj_t *self) {
    self->framebuffer_protocol->get_bufinfo(self->framebuffer, &self->bufinfo);
    // The missing buffer is tested first, so that no refresh is started which would then have to
    // be finished.
    if (self->bufinfo.buf == nullptr || !displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    const displayio_area_t *areas = nullptr;
    if (self->core.current_group != nullptr) {
        // A full refresh uses the whole display as a list of one area, hence the cleared link;
        // otherwise the group tree supplies a list of what changed.
        if (self->core.full_refresh) {
            self->core.area.next = nullptr;
            areas = &self->core.area;
        } else {
            areas = displayio_group_get_refresh_areas(self->core.current_group, nullptr);
        }
    }
    // Nothing changed, so the refresh is closed without a buffer swap.
    if (areas == nullptr) {
        displayio_display_core_finish_refresh(&self->core);
        return;
    }
    uint8_t dirty[FRAMEBUFFERIO_MAX_ROWS / 8];
    memset(dirty, 0, sizeof(dirty));
    // copy_band writes through this address and length, so they are fetched again right before
    // drawing.
    self->framebuffer_protocol->get_bufinfo(self->framebuffer, &self->bufinfo);
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        refresh_area(self, a, dirty);
    }
    // Swapping once after the last area presents the changes as one frame; the bitmask tells the
    // framebuffer which rows were written.
    self->framebuffer_protocol->swapbuffers(self->framebuffer, dirty);
    displayio_display_core_finish_refresh(&self->core);
}

void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self, zn_obj_t framebuffer,
                                                           uint16_t rotation, bool auto_refresh) {
    // The protocol is looked up before any field is set, so an unsuitable object raises while the
    // display is still untouched.
    const framebuffer_p_t *p = static_cast<const framebuffer_p_t *>(zn_proto_get(ZN_QSTR_protocol_framebuffer, framebuffer));
    if (p == nullptr) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("'%q' object does not support '%q'"), zn_obj_get_type_qstr(framebuffer),
                                ZN_QSTR_protocol_framebuffer);
    }
    // Automatic refresh stays off until the last step, so the background task cannot draw a
    // half-built display.
    self->auto_refresh = false;
    self->framebuffer = framebuffer;
    self->framebuffer_protocol = p;
    int width = p->get_width(framebuffer), height = p->get_height(framebuffer);
    int depth = ask(framebuffer, p->get_color_depth, 16);
    // The row limit is the size of the dirty bitmask, and the width limit is the largest value a
    // signed 16-bit area coordinate holds.
    if (width <= 0 || height <= 0 || height > FRAMEBUFFERIO_MAX_ROWS || width > 32767 || depth <= 0 || depth > 32) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_framebuffer);
    }
    displayio_display_core_construct(&self->core, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                                     static_cast<uint16_t>(depth), ask(framebuffer, p->get_grayscale, depth < 8),
                                     ask(framebuffer, p->get_pixels_in_byte_share_row, false),
                                     static_cast<uint8_t>(ask(framebuffer, p->get_bytes_per_cell, 2)),
                                     ask(framebuffer, p->get_reverse_pixels_in_byte, false),
                                     ask(framebuffer, p->get_reverse_pixels_in_word, false));
    self->first_pixel_offset = static_cast<uint16_t>(ask(framebuffer, p->get_first_pixel_offset, 0));
    int stride = ask(framebuffer, p->get_row_stride, 0);
    // A stride of 0 means that rows follow each other without gaps: 320 pixels at 16 bits give 640
    // bytes.
    self->row_stride = static_cast<uint16_t>(stride != 0 ? stride : width * depth / 8);
    p->get_bufinfo(framebuffer, &self->bufinfo);
    // The last row needs only its pixels, not a full stride. For 100 x 10 pixels at 16 bits with a
    // stride of 256, that is 256 * 9 + 200 = 2504 bytes.
    size_t need = self->first_pixel_offset + static_cast<size_t>(self->row_stride) * (height - 1) + static_cast<size_t>(width) * depth / 8;
    zn_arg_validate_length_min(self->bufinfo.len, need, ZN_QSTR_framebuffer);
    self->first_manual_refresh = !auto_refresh;
    int fps = ask(framebuffer, p->get_native_frames_per_second, 60);
    self->native_frames_per_second = static_cast<uint16_t>(fps);
    // 60 frames per second become 16 ms after integer division; a rate of 0 gives 0 instead of a
    // division by zero.
    self->native_ms_per_frame = static_cast<uint16_t>(fps > 0 ? 1000 / fps : 0);
    if (rotation != 0) {
        // A quarter turn swaps the sides that the program sees, while the framebuffer keeps its
        // own layout.
        if (rotation == 90 || rotation == 270) {
            self->core.width = static_cast<uint16_t>(height);
            self->core.height = static_cast<uint16_t>(width);
        }
        displayio_display_core_set_rotation(&self->core, rotation);
    }
    displayio_group_t *terminal = supervisor_terminal_group();
    // The console group can be in only one place, so it is shown here only if nothing else holds
    // it.
    if (!terminal->in_group) {
        displayio_display_core_set_root_group(&self->core, terminal);
    }
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, auto_refresh);
}

// Adapts refresh_display to the untyped callback that the shared pacing code calls.
static void draw_frame(void *display) { refresh_display(static_cast<framebufferio_framebufferdisplay_obj_t *>(display)); }

// A manual refresh, paced as BusDisplay paces one.
bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame) {
    return displayio_display_core_paced_refresh(&self->core, self->auto_refresh, &self->first_manual_refresh,
                                                &self->last_refresh_call, target_ms_per_frame, maximum_ms_per_real_frame,
                                                draw_frame, self);
}

zn_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self) {
    // -1 reports that the framebuffer has no brightness control.
    if (self->framebuffer_protocol->get_brightness == nullptr) {
        return -1.0f;
    }
    return self->framebuffer_protocol->get_brightness(self->framebuffer);
}

bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                zn_float_t brightness) {
    if (self->framebuffer_protocol->set_brightness == nullptr) {
        return false;
    }
    self->framebuffer_protocol->set_brightness(self->framebuffer, brightness);
    return true;
}

void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self, bool auto_refresh) {
    displayio_display_core_set_auto_refresh(&self->auto_refresh, &self->first_manual_refresh, auto_refresh);
}

void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self) {
    // The comparison is strict, so at 16 ms per frame the next one starts 17 ms after the last
    // refresh at the earliest.
    if (self->auto_refresh && (supervisor_ticks_ms64() - self->core.last_refresh) > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

bool common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

// Prepares the display for use after a program has ended: it lets go of groups on the program's
// heap and puts the console back on screen.
void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self) {
    // A framebuffer whose type is empty or NoneType is already gone, and the display cannot go on
    // without it.
    const zn_obj_type_t *t = static_cast<zn_obj_base_t *>(ZN_OBJ_TO_PTR(self->framebuffer))->type;
    if (t == nullptr || t == &zn_type_NoneType) {
        release_framebufferdisplay(self);
        return;
    }
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, true);
    displayio_group_t *terminal = supervisor_terminal_group();
    displayio_group_t *root = self->core.current_group;
    // A root group on the heap would become a dangling pointer once that heap is discarded.
    if (root != nullptr && gc_ptr_on_heap(root)) {
        displayio_display_core_set_root_group(&self->core, nullptr);
    }
    // The program may have put the console into a group of its own. Leaving that parent also makes
    // it available as the root again below.
    if (terminal->parent != nullptr && gc_ptr_on_heap(terminal->parent)) {
        displayio_group_leave_parent(terminal);
    }
    if (supervisor_start_terminal) {
        supervisor_start_terminal(self->core.width, self->core.height);
    }
    if (!terminal->in_group) {
        displayio_display_core_set_root_group(&self->core, terminal);
    }
    // The memory still shows the program's last picture, so the whole display is redrawn.
    self->core.full_refresh = true;
}

void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self) {
    // Automatic refresh goes off first, so the background task does not draw while the parts are
    // taken down.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    const zn_obj_type_t *t = static_cast<zn_obj_base_t *>(ZN_OBJ_TO_PTR(self->framebuffer))->type;
    // reset also comes here when the framebuffer is already gone, and it must not be deinitialised
    // again then.
    if (t != nullptr && t != &zn_type_NoneType) {
        self->framebuffer_protocol->deinit(self->framebuffer);
    }
    // The NoneType type word marks the object as no longer being a display.
    self->base.type = &zn_type_NoneType;
}

void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self) {
    gc_collect_ptr(ZN_OBJ_TO_PTR(self->framebuffer));
    displayio_display_core_collect_ptrs(&self->core);
}
