// The display-bus adapter: window commands and the band refresh of the command-driven displays.
#include <string.h>

#include "py/gc.h"
#include "shared-module/displayio/display_core.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"
#include "supervisor/shared/background_callback.h"

// Drives command-based panels: each dirty area is clipped, cut into column strips and then into
// bands, and every band is drawn on the machine stack, given an address window and sent.
// displayio_display_bus_construct picks the functions for the kind of bus, through which later
// traffic goes, and raises for an unsupported kind before storing the bus. Sends lie between a
// successful begin and an end, and the window commands close their transactions before the pixel
// data opens another. displayio_display_bus_refresh is the entry and pairs a successful start of
// the core's refresh with its finish.
void displayio_display_bus_construct(displayio_display_bus_t *self, zn_obj_t bus, uint16_t ram_width, uint16_t ram_height,
                                     int16_t colstart, int16_t rowstart, uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian) {
    self->ram_width = ram_width;
    self->ram_height = ram_height;
    self->colstart = colstart;
    self->rowstart = rowstart;
    self->column_command = column_command;
    self->row_command = row_command;
    self->set_current_column_command = set_current_column_command;
    self->set_current_row_command = set_current_row_command;
    self->data_as_commands = data_as_commands;
    self->always_toggle_chip_select = always_toggle_chip_select;
    self->SH1107_addressing = SH1107_addressing;
    self->address_little_endian = address_little_endian;
    if (zn_obj_is_type(bus, &fourwire_fourwire_type)) {
        self->bus_reset = common_hal_fourwire_fourwire_reset;
        self->bus_free = common_hal_fourwire_fourwire_bus_free;
        self->begin_transaction = common_hal_fourwire_fourwire_begin_transaction;
        self->send = common_hal_fourwire_fourwire_send;
        self->end_transaction = common_hal_fourwire_fourwire_end_transaction;
        self->collect_ptrs = common_hal_fourwire_fourwire_collect_ptrs;
    } else if (zn_obj_is_type(bus, &i2cdisplaybus_i2cdisplaybus_type)) {
        self->bus_reset = common_hal_i2cdisplaybus_i2cdisplaybus_reset;
        self->bus_free = common_hal_i2cdisplaybus_i2cdisplaybus_bus_free;
        self->begin_transaction = common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction;
        self->send = common_hal_i2cdisplaybus_i2cdisplaybus_send;
        self->end_transaction = common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction;
        self->collect_ptrs = common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs;
    } else {
        zn_raise_ValueError(ZN_ERROR_TEXT("Unsupported display bus type"));
    }
    self->flush = nullptr;
    self->bus = bus;
}

// No bus counts as free; the refusal for that case comes from
// displayio_display_bus_begin_transaction.
bool displayio_display_bus_is_free(displayio_display_bus_t *self) {
    return self->bus == ZN_OBJ_NULL || self->bus_free(self->bus);
}

bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self) {
    // A released bus slot holds NoneType as its type word.
    if (self->bus == ZN_OBJ_NULL || static_cast<zn_obj_base_t *>(ZN_OBJ_TO_PTR(self->bus))->type == &zn_type_NoneType) {
        return false;
    }
    return self->begin_transaction(self->bus);
}

// Call just after a begin that returned true; the bus is not checked again.
void displayio_display_bus_end_transaction(displayio_display_bus_t *self) { self->end_transaction(self->bus); }

void displayio_display_bus_flush(displayio_display_bus_t *self) {
    // Null after construction, so flushing does nothing until a hook is installed.
    if (self->flush != nullptr) {
        self->flush(self->bus);
    }
}

void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self) {
    // Either field may be unset when the collector comes by before a bus is attached.
    if (self->collect_ptrs != nullptr && self->bus != ZN_OBJ_NULL) {
        self->collect_ptrs(self->bus);
    }
}

// How many pixels one step of the panel's address covers on the packed axis: 8 at depth 1, or 16
// with two bytes per cell. 0 means a pixel fills a byte or more and coordinates need no division.
static uint32_t pixels_per_unit(const _displayio_colorspace_t *cs) {
    if (cs->depth == 0 || cs->depth >= 8) {
        return 0;
    }
    return (8u / cs->depth) * (cs->bytes_per_cell != 0 ? cs->bytes_per_cell : 1u);
}

// Start and end (inclusive) of one axis, one or two bytes each.
static uint32_t window_params(uint8_t *out, uint16_t a, uint16_t b, bool two_bytes, bool little_endian) {
    if (!two_bytes) {
        out[0] = static_cast<uint8_t>(a);
        out[1] = static_cast<uint8_t>(b);
        return 2;
    }
    // The value 0x0123 goes out as 01 23, or as 23 01 when little-endian.
    uint16_t v[2] = {a, b};
    for (int i = 0; i < 2; i++) {
        out[2 * i] = static_cast<uint8_t>(little_endian ? v[i] : v[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(little_endian ? v[i] >> 8 : v[i]);
    }
    return 4;
}

// One axis of the window: the command with its parameters, then the optional cursor command.
static void send_window_axis(displayio_display_bus_t *self, uint16_t command, uint16_t set_current, uint16_t a, uint16_t b,
                             uint16_t ram_size, display_chip_select_behavior_t cs, const uint8_t *sh1107, uint32_t sh1107_len) {
    // Room for the command and at most four parameter bytes.
    uint8_t data[5];
    uint32_t len;
    data[0] = static_cast<uint8_t>(command);
    // In this mode the bytes carry both command and address, so data[0] is not sent and the end of
    // the window is not used.
    if (sh1107 != nullptr) {
        memcpy(data + 1, sh1107, sh1107_len);
        len = sh1107_len;
    } else {
        // The end is exclusive here but inclusive on the panel: 0..128 on a 128-wide RAM sends 0
        // and 127. The RAM size, not the value, decides the byte count, so a panel gets the same
        // format for each window.
        len = window_params(data + 1, a, static_cast<uint16_t>(b - 1), ram_size > 255, self->address_little_endian);
    }
    if (!displayio_display_bus_begin_transaction(self)) {
        return;
    }
    if (sh1107 != nullptr) {
        self->send(self->bus, DISPLAY_COMMAND, cs, data + 1, len);
    } else if (self->data_as_commands) {
        // Command and parameters leave as one run of command bytes.
        self->send(self->bus, DISPLAY_COMMAND, cs, data, len + 1);
    } else {
        // The command and its parameters are separate sends inside one transaction, because they
        // differ in being command and data.
        self->send(self->bus, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, data, 1);
        self->send(self->bus, DISPLAY_DATA, cs, data + 1, len);
    }
    displayio_display_bus_end_transaction(self);
    // 0x100 does not fit in a command byte and so serves as the mark for no cursor command.
    if (set_current == 0x100) {
        return;
    }
    if (!displayio_display_bus_begin_transaction(self)) {
        return;
    }
    uint8_t cmd = static_cast<uint8_t>(set_current);
    self->send(self->bus, DISPLAY_COMMAND, cs, &cmd, 1);
    // The first half of the parameter bytes built above (with data_as_commands they begin with
    // the window command itself).
    self->send(self->bus, DISPLAY_DATA, cs, self->data_as_commands ? data : data + 1, len / 2);
    displayio_display_bus_end_transaction(self);
}

void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *core,
                                                displayio_area_t *area) {
    uint16_t x1 = static_cast<uint16_t>(area->x1 + self->colstart);
    uint16_t x2 = static_cast<uint16_t>(area->x2 + self->colstart);
    uint16_t y1 = static_cast<uint16_t>(area->y1 + self->rowstart);
    uint16_t y2 = static_cast<uint16_t>(area->y2 + self->rowstart);
    // The panel counts packed pixels in units, so the packed axis is divided, after the start
    // offset has been added. At depth 1 with vertical packing, rows 16..24 become 2..3, sent as 2
    // to 2. Edges off a unit boundary would be rounded down.
    uint32_t u = pixels_per_unit(&core->colorspace);
    if (u != 0) {
        if (core->colorspace.pixels_in_byte_share_row) {
            x1 = static_cast<uint16_t>(x1 / u);
            x2 = static_cast<uint16_t>(x2 / u);
        } else {
            y1 = static_cast<uint16_t>(y1 / u);
            y2 = static_cast<uint16_t>(y2 / u);
        }
    }
    display_chip_select_behavior_t cs =
        (self->always_toggle_chip_select || self->data_as_commands) ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // The column is split into its upper bits and its low nibble, upper first: column 37 (0x25)
    // gives 0x12, 0x05.
    uint8_t col_sh[2] = {static_cast<uint8_t>(0x10 | (x1 >> 4)), static_cast<uint8_t>(x1 & 0x0F)};
    send_window_axis(self, self->column_command, self->set_current_column_command, x1, x2, self->ram_width, cs,
                     self->SH1107_addressing ? col_sh : nullptr, 2);
    // y1 has been divided into pages by now when pixels are packed vertically: rows 24..32 at
    // depth 1 give page 3, byte 0xB3. The page has to fit in the low nibble.
    uint8_t row_sh[1] = {static_cast<uint8_t>(0xB0 | y1)};
    send_window_axis(self, self->row_command, self->set_current_row_command, y1, y2, self->ram_height, cs,
                     self->SH1107_addressing ? row_sh : nullptr, 1);
}

// The band buffer: 128 words as a rule, more (up to this bound) when one unit of rows needs it;
// wider areas are sent in column strips so the buffer on the machine stack stays bounded.
static constexpr uint32_t BAND_WORDS = 128;
static constexpr uint32_t MAX_BAND_WORDS = 256;
// One mask bit per pixel at 32 pixels per word, the densest case, plus the spare word that the
// plan adds: 257.
static constexpr uint32_t MAX_MASK_WORDS = MAX_BAND_WORDS * 32 / 32 + 1;

// Rounds down, so a 24-bit pixel counts as a whole word. That asks for more buffer than the three
// bytes it uses, never less.
static uint32_t pixels_per_word(uint8_t depth) { return depth == 0 ? 32 : (depth > 32 ? 1 : (32u / depth > 0 ? 32u / depth : 1)); }

// The smallest number of rows a band may hold.
static uint32_t min_band_rows(const displayio_display_bus_t *self, const _displayio_colorspace_t *cs) {
    // One page is 8 rows high and cannot be written in part.
    if (self->SH1107_addressing) {
        return 8;
    }
    // Vertically packed pixels share a byte across rows, 8 rows at depth 1 and 4 at depth 2, so a
    // band must not cut through such a group.
    if (cs->depth < 8 && cs->depth != 0 && !cs->pixels_in_byte_share_row) {
        return 8u / cs->depth;
    }
    return 1;
}

// Chooses how many rows go out at a time. A 320x240 area at 16 bits exceeds 256 pixels, and 256 /
// 320 is 0, so each band is one row: 240 bands, 160 buffer words, 11 mask words. False means an
// empty area or a band beyond the fixed arrays.
bool displayio_display_plan_bands(const displayio_display_bus_t *self, const displayio_display_core_t *core,
                                  const displayio_area_t *clipped, displayio_band_plan_t *plan) {
    const _displayio_colorspace_t *cs = &core->colorspace;
    uint32_t w = displayio_area_width(clipped), h = displayio_area_height(clipped);
    if (w == 0 || h == 0) {
        return false;
    }
    uint32_t ppw = pixels_per_word(cs->depth);
    uint32_t r;
    if (self->SH1107_addressing) {
        r = 8;
    } else if (w * h <= BAND_WORDS * ppw) {
        r = h;
    } else {
        r = (BAND_WORDS * ppw) / w;
        if (r == 0) {
            r = 1;
        }
        uint32_t unit = min_band_rows(self, cs);
        // Rows per band stay a whole number of vertical pixel groups, and at least one group.
        r = (r / unit) * unit;
        if (r < unit) {
            r = unit;
        }
    }
    // An area lower than one group gives a single band of its own height.
    if (r > h) {
        r = h;
    }
    plan->rows_per_band = r;
    // Rounded up; the last band may hold fewer rows, but the buffer is sized for a full one.
    plan->bands = (h + r - 1) / r;
    plan->pixels_per_band = r * w;
    uint32_t words = (plan->pixels_per_band + ppw - 1) / ppw;
    plan->buffer_words = words < BAND_WORDS ? BAND_WORDS : words;
    // The added word covers any remainder of the division.
    plan->mask_words = plan->pixels_per_band / 32 + 1;
    return plan->buffer_words <= MAX_BAND_WORDS && plan->mask_words <= MAX_MASK_WORDS;
}

// The widest column strip whose minimal band fits the bounded buffer.
static uint32_t strip_width(const displayio_display_bus_t *self, const displayio_display_core_t *core, uint32_t w) {
    const _displayio_colorspace_t *cs = &core->colorspace;
    // At 24 bits and one row this gives 256 pixels, so an area 480 wide goes out as strips of 256
    // and 224.
    uint32_t max_pixels = MAX_BAND_WORDS * pixels_per_word(cs->depth);
    uint32_t rows = min_band_rows(self, cs);
    uint32_t sw = max_pixels / rows;
    uint32_t u = pixels_per_unit(cs);
    // Strips must start on a byte boundary, or the window's division would shift them. If not even
    // one unit fits, the result is 0 and refresh_area sends nothing.
    if (u != 0 && cs->pixels_in_byte_share_row) {
        sw = (sw / u) * u;
    }
    return sw < w ? sw : w;
}

// Bytes to send for a band: 1024 pixels take 128 bytes at depth 1 and 2048 at 16. Below 8 bits the
// count rounds down, so a band has to fill whole bytes.
static uint32_t band_bytes(uint8_t depth, uint32_t pixels) {
    if (depth < 8) {
        return depth == 0 ? 0 : pixels / (8u / depth);
    }
    return (depth / 8u) * pixels;
}

// Sends one strip of a clipped area; false when a transaction could not begin.
static void refresh_strip(displayio_display_bus_t *self, displayio_display_core_t *core, const displayio_area_t *strip,
                          uint8_t write_ram_command) {
    displayio_band_plan_t plan;
    if (!displayio_display_plan_bands(self, core, strip, &plan)) {
        return;
    }
    uint32_t buffer[MAX_BAND_WORDS];
    uint32_t mask[MAX_MASK_WORDS];
    uint32_t w = displayio_area_width(strip);
    for (uint32_t i = 0; i < plan.bands; i++) {
        displayio_area_t band = *strip;
        // The copy brought the strip's list link along; a band stands by itself.
        band.next = nullptr;
        band.y1 = static_cast<int16_t>(strip->y1 + i * plan.rows_per_band);
        band.y2 = static_cast<int16_t>(band.y1 + plan.rows_per_band);
        if (band.y2 > strip->y2) {
            band.y2 = strip->y2;
        }
        // A clear mask says that no layer has drawn yet. The buffer must be zero too, because
        // packed pixels are ORed in and pixels that no layer covers are sent as they are.
        memset(mask, 0, plan.mask_words * sizeof(uint32_t));
        memset(buffer, 0, plan.buffer_words * sizeof(uint32_t));
        displayio_display_core_fill_area(core, &band, mask, buffer);
        // The window has to be set before the pixels go out, and it uses transactions of its own,
        // so it comes before the next begin.
        displayio_display_bus_set_region_to_update(self, core, &band);
        if (!displayio_display_bus_begin_transaction(self)) {
            return;
        }
        // With data_as_commands the pixel data follows without a separate write command.
        if (!self->data_as_commands) {
            self->send(self->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &write_ram_command, 1);
        }
        // Taken from the band's real height, so a short last band does not send leftover buffer.
        uint32_t pixels = static_cast<uint32_t>(band.y2 - band.y1) * w;
        self->send(self->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, reinterpret_cast<uint8_t *>(buffer),
                   band_bytes(core->colorspace.depth, pixels));
        displayio_display_bus_end_transaction(self);
        // Runs between bands, after the transaction has ended, so other work gets its turn during
        // a long refresh.
        background_callback_run_all();
    }
}

static void refresh_area(displayio_display_bus_t *self, displayio_display_core_t *core, const displayio_area_t *area,
                         uint8_t write_ram_command) {
    displayio_area_t clipped;
    // False when nothing of the area lies on the display.
    if (!displayio_display_core_clip_area(core, area, &clipped)) {
        return;
    }
    uint32_t w = displayio_area_width(&clipped);
    uint32_t sw = strip_width(self, core, w);
    if (sw == 0) {
        return;
    }
    for (uint32_t x = 0; x < w; x += sw) {
        displayio_area_t strip = clipped;
        strip.x1 = static_cast<int16_t>(clipped.x1 + x);
        // The last strip ends at the area's own edge and takes whatever width is left.
        strip.x2 = static_cast<int16_t>(x + sw < w ? strip.x1 + sw : clipped.x2);
        refresh_strip(self, core, &strip, write_ram_command);
    }
    // Once per area, after all its strips.
    displayio_display_bus_flush(self);
}

// The band buffer and mask, and the walk over the layer tree, take about this much machine stack.
static constexpr size_t REFRESH_STACK_BYTES = 3 * 1024;

// A refresh started (by the tick) while the program has used nearly all of the machine stack
// waits for a later tick rather than run past the stack's end.
static bool stack_has_room(void) {
    size_t limit = ZN_STATE_THREAD(stack_limit);
    // A limit of 0 means none is set, and the refresh may go ahead.
    return limit == 0 || zn_stack_usage() + REFRESH_STACK_BYTES <= limit;
}

void displayio_display_bus_refresh(displayio_display_bus_t *self, displayio_display_core_t *core, uint8_t write_ram_command) {
    // The start comes last because it changes the core's state: once it succeeds,
    // displayio_display_core_finish_refresh has to follow, while the two earlier tests can turn
    // back with nothing to undo.
    if (!stack_has_room() || !displayio_display_bus_is_free(self) || !displayio_display_core_start_refresh(core)) {
        return;
    }
    // Without a root group nothing is sent: the panel keeps what it shows.
    const displayio_area_t *areas = nullptr;
    if (core->current_group == nullptr) {
        areas = nullptr;
    } else if (core->full_refresh) {
        // Cuts any old link, so the list is the whole display and nothing after it.
        core->area.next = nullptr;
        areas = &core->area;
    } else {
        // Passing null as the tail begins a new list; the group links its layers' changed areas in
        // front of it.
        areas = displayio_group_get_refresh_areas(core->current_group, nullptr);
    }
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        refresh_area(self, core, a, write_ram_command);
    }
    // Also reached when there was nothing to send, which closes the refresh begun above.
    displayio_display_core_finish_refresh(core);
}
