// EPaperDisplay: command sequences, the two-plane refresh, the rate limit and the background
// completion of the panel's update.
#include "shared-module/epaperdisplay/EPaperDisplay.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display/terminal_hooks.h"
#include "supervisor/shared/tick.h"

// One entry: command, flags (bit 7: a delay byte follows; bits 0-6: data length, or a length
// byte of its own with two-byte lengths), data, delay.
struct seq_entry {
    // The entry is a view into the sequence: data points into the caller's bytes, and size is the
    // distance to the next entry.
    uint8_t command;
    const uint8_t *data;
    uint32_t n;
    int delay_ms; // -1: none
    uint32_t size;
};

// Decodes the entry at seq without reading past left. False means a cut-off header or body, and e
// may then be partly filled.
static bool read_entry(const uint8_t *seq, uint32_t left, bool two_byte, seq_entry *e) {
    uint32_t head = two_byte ? 3u : 2u;
    if (left < head) {
        return false;
    }
    e->command = seq[0];
    bool delay = (seq[1] & 0x80u) != 0;
    e->n = two_byte ? seq[2] : (seq[1] & 0x7Fu);
    e->data = seq + head;
    // In the one-byte form, the bytes 0x12 0x80 0x14 give command 0x12, no data, a 20 ms delay and
    // a size of 3.
    e->size = head + e->n + (delay ? 1u : 0u);
    if (e->size > left) {
        return false;
    }
    e->delay_ms = -1;
    if (delay) {
        uint8_t d = e->data[e->n];
        // The largest delay byte is special: 255 means 500 ms, while 254 and below are taken as
        // milliseconds.
        e->delay_ms = d == 255 ? 500 : d;
    }
    return true;
}

// Walks the entries just as send_command_sequence does, so a sequence that passes is sent to its
// end rather than stopping at a broken entry. An empty sequence is valid, and size is at least 2,
// so the loop always advances.
bool epaperdisplay_sequence_valid(const uint8_t *seq, uint32_t len, bool two_byte_sequence_length) {
    seq_entry e;
    for (uint32_t i = 0; i < len; i += e.size) {
        if (!read_entry(seq + i, len - i, two_byte_sequence_length, &e)) {
            return false;
        }
    }
    return true;
}

// A copy on the port heap: the caller's buffer dies with the program's heap.
static uint8_t *copy_sequence(const uint8_t *seq, uint32_t len) {
    // An empty sequence still gets one byte, so that a null result can only mean that memory ran
    // out.
    uint8_t *copy = static_cast<uint8_t *>(port_malloc(len == 0 ? 1 : len, false));
    if (copy == nullptr) {
        zn_raise_msg(&zn_type_MemoryError, ZN_ERROR_TEXT("memory allocation failed"));
    }
    if (len > 0) {
        memcpy(copy, seq, len);
    }
    return copy;
}

// Pointers and lengths are cleared together, so a later send finds an empty sequence instead of
// freed memory.
static void free_sequences(epaperdisplay_epaperdisplay_obj_t *self) {
    port_free(self->start_sequence);
    port_free(self->stop_sequence);
    port_free(self->refresh_sequence);
    self->start_sequence = self->stop_sequence = self->refresh_sequence = nullptr;
    self->start_sequence_len = self->stop_sequence_len = self->refresh_sequence_len = 0;
}

// All three copies, or none (with MemoryError) when the port heap is short.
static void copy_sequences(epaperdisplay_epaperdisplay_obj_t *self, const epaperdisplay_construct_args_t *a) {
    nlr_buf_t nlr;
    // copy_sequence raises on failure, which would leak the copies already made. The exception is
    // caught here, the copies are freed, and it is raised again.
    if (nlr_push(&nlr) == 0) {
        self->start_sequence = copy_sequence(a->start_sequence, a->start_sequence_len);
        self->stop_sequence = copy_sequence(a->stop_sequence, a->stop_sequence_len);
        self->refresh_sequence = copy_sequence(a->refresh_sequence, a->refresh_sequence_len);
        nlr_pop();
    } else {
        free_sequences(self);
        nlr_jump(nlr.ret_val);
    }
    // Lengths are set only once all three copies exist.
    self->start_sequence_len = static_cast<uint16_t>(a->start_sequence_len);
    self->stop_sequence_len = static_cast<uint16_t>(a->stop_sequence_len);
    self->refresh_sequence_len = static_cast<uint16_t>(a->refresh_sequence_len);
}

// The type of the embedded pin object doubles as the "pin present" flag: construction and release
// set it to the None type when there is no pin.
static bool has_busy_pin(const epaperdisplay_epaperdisplay_obj_t *self) {
    return self->busy.base.type == &digitalio_digitalinout_type;
}

// Without a busy pin the panel counts as not busy, so waits return at once and the end of an
// update is judged by time instead.
static bool panel_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    return has_busy_pin(self) && common_hal_digitalio_digitalinout_get_value(&self->busy) == self->busy_state;
}

static void wait_for_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    // Ctrl-C ends the wait with the panel possibly still busy; callers that go on sending test for
    // the interrupt themselves.
    while (panel_busy(self) && !zn_hal_is_interrupted()) {
        background_callback_run_all();
    }
}

// Sends the entries one by one, each in its own transaction, and drops the rest after Ctrl-C. With
// should_wait_for_busy, the panel must report ready after each command before the next one goes
// out.
static void send_command_sequence(epaperdisplay_epaperdisplay_obj_t *self, bool should_wait_for_busy, const uint8_t *seq,
                                  uint32_t len) {
    displayio_display_bus_t *bus = &self->bus;
    seq_entry e;
    for (uint32_t i = 0; i < len && read_entry(seq + i, len - i, self->two_byte_sequence_length, &e); i += e.size) {
        bool began = false;
        // The bus may be held by another user, and running background work while waiting gives
        // that transfer a chance to end.
        while (!(began = displayio_display_bus_begin_transaction(bus))) {
            if (zn_hal_is_interrupted()) {
                return;
            }
            background_callback_run_all();
        }
        bus->send(bus->bus, DISPLAY_COMMAND, self->chip_select, &e.command, 1);
        bus->send(bus->bus, DISPLAY_DATA, self->chip_select, e.data, e.n);
        displayio_display_bus_end_transaction(bus);
        // The transaction has ended by now, so the bus is free for others during the delay.
        if (e.delay_ms >= 0) {
            zn_hal_delay_ms(static_cast<zn_uint_t>(e.delay_ms));
        }
        if (should_wait_for_busy) {
            wait_for_busy(self);
        }
        if (zn_hal_is_interrupted()) {
            return;
        }
    }
}

static uint16_t ms16(zn_float_t seconds) {
    zn_float_t ms = seconds * 1000.0f;
    // Written as a negated comparison so that NaN gives 0 too, like zero and negative times.
    if (!(ms > 0.0f)) {
        return 0;
    }
    return static_cast<uint16_t>(static_cast<uint32_t>(ms > 4.0e9f ? 4.0e9f : ms));
}

static uint32_t ms32(zn_float_t seconds) {
    zn_float_t ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) {
        return 0;
    }
    // The cap comes before the conversion because turning a float too large for the integer type
    // is undefined in C++. A time of 180 seconds gives 180000.
    return ms > 4.0e9f ? 4000000000u : static_cast<uint32_t>(ms);
}

// Overrides the one-bit grey defaults that the core was constructed with. The depth chosen here
// decides how many pixels fit a band and whether write_plane resets the grey settings.
static void colour_setup(epaperdisplay_epaperdisplay_obj_t *self, const epaperdisplay_construct_args_t *a) {
    _displayio_colorspace_t *cs = &self->core.colorspace;
    if (a->highlight_color != 0) {
        cs->tricolor = true;
        cs->tricolor_hue = displayio_colorconverter_compute_hue(a->highlight_color);
        self->hue = cs->tricolor_hue;
        // A second highlight counts only together with the first, and it replaces tricolor mode
        // with fourcolor mode.
        if (a->highlight_color2 != 0) {
            cs->tricolor = false;
            cs->fourcolor = true;
            cs->fourcolor_hue = displayio_colorconverter_compute_hue(a->highlight_color2);
        }
    }
    // Both many-colour kinds share one flag, since they are cleared and drawn the same way; the
    // colour space keeps them apart.
    self->acep = a->acep || a->spectra6;
    cs->sevencolor = a->acep;
    cs->sixcolor = a->spectra6;
    if (self->acep) {
        cs->depth = 4;
        cs->grayscale = false;
    } else {
        cs->depth = 1;
        cs->grayscale = true;
        self->grayscale = a->grayscale;
    }
    // With a highlight but no separate colour command, both planes are packed into one stream of 2
    // bits per pixel, and refresh_area makes a single pass.
    if (a->highlight_color != 0 && a->write_color_ram_command == 0x100) {
        cs->depth = 2;
        cs->grayscale = false;
    }
    cs->grayscale_bit = static_cast<uint8_t>(8 - cs->depth);
}

void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *a) {
    displayio_display_core_construct(&self->core, a->width, a->height, a->rotation, 1, true, true, 1, true, true);
    // Must follow the core's construction, which wipes the colour space.
    colour_setup(self, a);
    displayio_display_bus_construct(&self->bus, a->bus, a->ram_width, a->ram_height, a->colstart, a->rowstart,
                                    a->set_column_window_command, a->set_row_window_command, a->set_current_column_command,
                                    a->set_current_row_command, false, a->always_toggle_chip_select, false,
                                    a->address_little_endian);
    self->chip_select = a->always_toggle_chip_select ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    self->write_black_ram_command = a->write_black_ram_command;
    self->write_color_ram_command = a->write_color_ram_command;
    self->black_bits_inverted = a->black_bits_inverted;
    self->color_bits_inverted = a->color_bits_inverted;
    self->two_byte_sequence_length = a->two_byte_sequence_length;
    self->busy_state = a->busy_state;
    self->refreshing = false;
    self->milliseconds_per_frame = ms32(a->seconds_per_frame);
    self->start_up_time_ms = ms16(a->start_up_time);
    self->refresh_time = ms16(a->refresh_time);
    // This can raise MemoryError, and it runs before the busy pin is claimed, so a failure here
    // leaves the pin untouched.
    copy_sequences(self, a);
    self->busy.base.type = &zn_type_NoneType;
    if (a->busy_pin != nullptr) {
        self->busy.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->busy, a->busy_pin);
        common_hal_never_reset_pin(a->busy_pin);
    }
    displayio_group_t *terminal = supervisor_terminal_group();
    // The console appears here only if no other display or group holds it. Otherwise the display
    // starts without a root, and a refresh succeeds without drawing.
    if (terminal != nullptr && !terminal->in_group) {
        displayio_display_core_set_root_group(&self->core, terminal);
    }
}

static bool start_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // The bus is tested first: the core marks a refresh as in progress when it accepts one, and
    // that mark must not be set when the bus is taken.
    if (!displayio_display_bus_is_free(&self->bus) || !displayio_display_core_start_refresh(&self->core)) {
        return false;
    }
    if (self->bus.bus_reset != nullptr) {
        self->bus.bus_reset(self->bus.bus);
    }
    // The controller gets its start-up time after the reset before the first command, and the
    // start sequence then waits for the busy pin between commands.
    zn_hal_delay_ms(self->start_up_time_ms);
    send_command_sequence(self, true, self->start_sequence, self->start_sequence_len);
    return true;
}

static void finish_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // Starts the panel's visible update without waiting for it. The refreshing flag marks that
    // update, while the core's refresh_in_progress covers only the transfer of pixels and is
    // cleared here.
    send_command_sequence(self, false, self->refresh_sequence, self->refresh_sequence_len);
    // The tick keeps background polling alive during the update; update_done gives it back, so
    // each finish needs exactly one update_done.
    supervisor_enable_tick();
    self->refreshing = true;
    displayio_display_core_finish_refresh(&self->core);
}

// The update has ended: the controller goes back to sleep.
static void update_done(epaperdisplay_epaperdisplay_obj_t *self) {
    supervisor_disable_tick();
    // Cleared before sending, because the send may run background work, and a nested call must not
    // end the same update twice.
    self->refreshing = false;
    send_command_sequence(self, false, self->stop_sequence, self->stop_sequence_len);
}

void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!self->refreshing) {
        return;
    }
    bool done;
    if (has_busy_pin(self)) {
        done = !panel_busy(self);
    } else {
        // Without a pin the update is taken as over once more than refresh_time has passed since
        // finish_refresh stamped last_refresh.
        done = supervisor_ticks_ms64() - self->core.last_refresh > self->refresh_time;
    }
    // With the bus held elsewhere (a program's own transfer) the stop sequence waits for a later
    // tick: waiting here, inside the background work, would never end.
    if (done && displayio_display_bus_is_free(&self->bus)) {
        update_done(self);
    }
}

// Milliseconds until the rate limit allows another refresh. With 180000 ms per frame and 50000 ms
// gone, 130000 remain; a display never refreshed gives 0.
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->core.last_refresh == 0) {
        return 0;
    }
    uint64_t elapsed = supervisor_ticks_ms64() - self->core.last_refresh;
    return elapsed < self->milliseconds_per_frame ? static_cast<uint32_t>(self->milliseconds_per_frame - elapsed) : 0;
}

bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    // Polls first, so a caller looping on this value sees the update end.
    epaperdisplay_epaperdisplay_background(self);
    return self->refreshing;
}

// Seven- and six-colour panels are cleared (to white) before they are drawn.
static void clear_acep(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_bus_t *bus = &self->bus;
    // Clearing is a whole refresh of its own, with start sequence, pixel data and panel update,
    // and the real frame can only start after it.
    if (!start_refresh(self)) {
        return;
    }
    uint8_t command = static_cast<uint8_t>(self->write_black_ram_command);
    if (displayio_display_bus_begin_transaction(bus)) {
        bus->send(bus->bus, DISPLAY_COMMAND, self->chip_select, &command, 1);
        displayio_display_bus_end_transaction(bus);
        uint8_t row[64];
        memset(row, 0x77, sizeof row);
        // Two 4-bit pixels share a byte, so 600 pixels need 300 bytes, sent as four chunks of 64
        // and one of 44. Each row has its own transaction.
        uint32_t bytes = self->core.width / 2u;
        for (uint32_t y = 0; y < self->core.height; y++) {
            if (!displayio_display_bus_begin_transaction(bus)) {
                break;
            }
            for (uint32_t x = 0; x < bytes; x += sizeof row) {
                uint32_t n = bytes - x < sizeof row ? bytes - x : sizeof row;
                bus->send(bus->bus, DISPLAY_DATA, self->chip_select, row, n);
            }
            displayio_display_bus_end_transaction(bus);
        }
    }
    finish_refresh(self);
    // The next start needs this update ended and its stop sequence sent. Polling directly here
    // moves that along; after Ctrl-C the loop leaves with the update still running, and the caller
    // gives up.
    while (self->refreshing && !zn_hal_is_interrupted()) {
        background_callback_run_all();
        epaperdisplay_epaperdisplay_background(self);
    }
}

static constexpr uint32_t BAND_WORDS = 128;

// Pass 0 writes the black plane, pass 1 the colour plane. False when a transaction could not
// begin: the rest of the area is skipped.
static bool write_plane(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *clipped, int pass) {
    displayio_display_bus_t *bus = &self->bus;
    _displayio_colorspace_t *cs = &self->core.colorspace;
    uint32_t width = displayio_area_width(clipped), height = displayio_area_height(clipped);
    // As many whole rows as the buffer holds: 4096 pixels at depth 1, so a width of 128 gives 32
    // rows.
    uint32_t rows = BAND_WORDS * (32u / cs->depth) / width;
    if (rows == 0) {
        rows = 1;
    }
    // 0x100 is outside the range of a command byte and marks a controller without window commands.
    // The refresh then passes the full display area, so no window is needed.
    if (self->bus.row_command != 0x100) {
        displayio_area_t window = *clipped;
        displayio_display_bus_set_region_to_update(bus, &self->core, &window);
    }
    uint8_t command = static_cast<uint8_t>(pass == 0 ? self->write_black_ram_command : self->write_color_ram_command);
    if (!displayio_display_bus_begin_transaction(bus)) {
        return false;
    }
    bus->send(bus->bus, DISPLAY_COMMAND, self->chip_select, &command, 1);
    displayio_display_bus_end_transaction(bus);
    bool invert = pass == 0 ? self->black_bits_inverted : self->color_bits_inverted;
    bool tri = cs->tricolor || cs->fourcolor;
    uint32_t buffer[BAND_WORDS];
    uint32_t mask[BAND_WORDS + 1];
    for (uint32_t y = 0; y < height; y += rows) {
        displayio_area_t band = *clipped;
        band.next = nullptr;
        band.y1 = static_cast<int16_t>(clipped->y1 + y);
        // The last band may be shorter: 50 rows from y = 10 in bands of 32 give 10 to 42 and 42 to
        // 60.
        band.y2 = static_cast<int16_t>(y + rows < height ? band.y1 + rows : clipped->y2);
        uint32_t pixels = width * static_cast<uint32_t>(band.y2 - band.y1);
        uint32_t words = (pixels * cs->depth + 31u) / 32u;
        // Both are cleared for every band: a stale mask bit would mark a pixel as already covered,
        // and pixels that no layer covers are sent as they stand in the buffer.
        memset(mask, 0, sizeof mask);
        memset(buffer, 0, sizeof buffer);
        // Pass 1 changes these shared settings below, so they are put back for each band;
        // otherwise the black plane of the next area would be drawn with the colour plane's
        // settings.
        if (!self->acep && cs->depth == 1) {
            cs->grayscale = true;
            cs->grayscale_bit = 7;
        }
        bool fill = true;
        if (pass == 1) {
            if (self->grayscale) {
                // The black plane takes bit 7 of the grey value and this plane bit 6, which
                // together give four levels.
                cs->grayscale_bit = 6;
            } else if (tri) {
                cs->grayscale = false;
            } else if (!self->acep) {
                // A plain black and white panel has nothing for its second plane, but the plane is
                // still sent, blank or inverted, so that old contents don't remain in it.
                fill = false;
            }
        }
        if (fill) {
            displayio_display_core_fill_area(&self->core, &band, mask, buffer);
        }
        if (invert) {
            for (uint32_t k = 0; k < words; k++) {
                buffer[k] = ~buffer[k];
            }
        }
        if (!displayio_display_bus_begin_transaction(bus)) {
            return false;
        }
        // Clipping widened each row to whole bytes, so the division is exact: 4096 pixels at depth
        // 1 are 512 bytes.
        bus->send(bus->bus, DISPLAY_DATA, self->chip_select, reinterpret_cast<uint8_t *>(buffer), pixels / (8u / cs->depth));
        displayio_display_bus_end_transaction(bus);
        // Runs between transactions, when the bus is free for other work.
        background_callback_run_all();
    }
    return true;
}

static void refresh_area(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped) || displayio_area_width(&clipped) == 0) {
        return;
    }
    // The planes go out one after the other for the whole area, each setting the window again; a
    // failed black plane skips the colour plane.
    int passes = self->write_color_ram_command != 0x100 ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
        if (!write_plane(self, &clipped, pass)) {
            return;
        }
    }
}

// True means that the frame was sent or that there was nothing to draw; false means that the
// caller should try again later. The call returns once the update has started, and the background
// function finishes it.
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->refreshing) {
        // The previous update must have ended (and the stop sequence gone out) first.
        epaperdisplay_epaperdisplay_background(self);
        if (self->refreshing) {
            return false;
        }
    }
    displayio_display_core_t *core = &self->core;
    if (core->current_group == nullptr) {
        return true;
    }
    // The rate limit is tested before any clearing, since the clearing refresh restarts the clock
    // and a later test would refuse the frame itself.
    if (common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self) > 0 || !displayio_display_bus_is_free(&self->bus)) {
        return false;
    }
    const displayio_area_t *areas;
    if (core->full_refresh) {
        // The core's own area serves as a list of one, so its link has to be cut before the walk
        // below.
        core->area.next = nullptr;
        areas = &core->area;
    } else {
        areas = displayio_group_get_refresh_areas(core->current_group, nullptr);
        if (areas == nullptr) {
            return true;
        }
        // Without a window command a part can't be addressed, so any change means sending the
        // whole display.
        if (self->bus.row_command == 0x100) {
            core->area.next = nullptr;
            areas = &core->area;
        }
    }
    if (self->acep) {
        // Clearing finishes a refresh of its own, which ends the group's list of changed areas:
        // the whole display is drawn after it.
        clear_acep(self);
        core->area.next = nullptr;
        areas = &core->area;
    }
    // Also catches a Ctrl-C that cut the clearing short, before a second start is sent to a panel
    // still updating.
    if (zn_hal_is_interrupted() || !start_refresh(self)) {
        return false;
    }
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        refresh_area(self, a);
    }
    finish_refresh(self);
    return true;
}

void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence, uint32_t len,
                                                                zn_float_t seconds_per_frame) {
    // Copied before the old sequence is freed: if memory runs out, the exception leaves the
    // display with its working sequence. The new one takes effect at the next start_refresh.
    uint8_t *copy = copy_sequence(start_sequence, len);
    port_free(self->start_sequence);
    self->start_sequence = copy;
    self->start_sequence_len = static_cast<uint16_t>(len);
    self->milliseconds_per_frame = ms32(seconds_per_frame);
}

void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation) {
    // The first display slot is the one treated as the console's, so turning it lays out the
    // terminal again. The casts compare plain addresses, as the two pointers have different types.
    displayio_display_core_rotate(&self->core, rotation,
                                  reinterpret_cast<void *>(self) == reinterpret_cast<void *>(&displays[0]));
}

bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self, displayio_group_t *group) {
    return displayio_display_core_set_root_group(&self->core, group);
}

void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_core_show_terminal(&self->core);
    // Needed even when the terminal was already the root, because setting the same root again
    // doesn't request a full redraw.
    self->core.full_refresh = true;
}

void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self) {
    // Has to come before free_sequences, since update_done sends the stop sequence and returns the
    // tick.
    if (self->refreshing) {
        wait_for_busy(self);
        update_done(self);
    }
    release_display_core(&self->core);
    if (has_busy_pin(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->busy);
        // Marks the pin as gone, so later busy checks don't read a released pin.
        self->busy.base.type = &zn_type_NoneType;
    }
    free_sequences(self);
}

// The sequences need no marking, as they live on the port heap, outside the collector's reach.
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}

// Refreshes the console when the first display is an e-paper one showing it. Returns the
// milliseconds to wait before another try: the rest of the rate limit, 1 when the refresh was
// refused for now, and 0 when there is nothing left to wait for.
uint32_t maybe_refresh_epaperdisplay(void) {
    // The slot can hold other display kinds, so its type is checked before it is read as an
    // e-paper display.
    if (displays[0].base.type != &epaperdisplay_epaperdisplay_type) {
        return 0;
    }
    epaperdisplay_epaperdisplay_obj_t *self = &displays[0].epaper_display;
    if (self->core.current_group != supervisor_terminal_group()) {
        return 0;
    }
    uint32_t left = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self);
    if (left > 0) {
        return left;
    }
    return common_hal_epaperdisplay_epaperdisplay_refresh(self) ? 0 : 1;
}
