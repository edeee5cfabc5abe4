// The memory-LCD frame buffer and its frames on the SPI bus.
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

#include <string.h>

#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "py/gc.h"
#include "supervisor/port.h"

// Drives a memory LCD from a buffer laid out as the bytes to be sent. Construction sets up the
// select pin and has the buffer made by the same call that later hands it to drawing code, which
// makes it again only if it is missing. Swapping sends the changed rows under the bus lock, or all
// of them after the buffer is new. Deinit frees the buffer and retypes the object, so a second
// call does nothing.
static uint32_t row_stride(const sharpdisplay_framebuffer_obj_t *self) {
    // Pixel bytes rounded up, plus the row address before them and a zero byte after: 400 one-bit
    // pixels take 50 + 2 = 52 bytes.
    return (self->jdi_display ? (self->width + 1u) / 2u : (self->width + 7u) / 8u) + 2u;
}

// Swaps nibbles, then bit pairs, then single bits: 0x03 becomes 0x30, then 0xC0, and stays 0xC0.
static uint8_t reverse_bits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, uint16_t width,
                                                   uint16_t height, bool jdi_display) {
    self->chip_select.base.type = &digitalio_digitalinout_type;
    common_hal_digitalio_digitalinout_construct(&self->chip_select, chip_select);
    // The panel's select is active high: the line rests low so that other traffic on the bus is
    // not taken for a frame.
    common_hal_digitalio_digitalinout_switch_to_output(&self->chip_select, false, DRIVE_MODE_PUSH_PULL);
    common_hal_never_reset_pin(chip_select);
    self->bus = spi;
    self->baudrate = baudrate;
    self->width = width;
    self->height = height;
    self->jdi_display = jdi_display;
    self->bufinfo.buf = nullptr;
    self->bufinfo.len = 0;
    self->bufinfo.typecode = 0;
    // Called with null just to allocate and fill the buffer.
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, nullptr);
}

void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, zn_buffer_info_t *bufinfo) {
    if (self->bufinfo.buf == nullptr) {
        uint32_t s = row_stride(self);
        // The extra two bytes are the mode byte in front and one at the end: 240 rows of 52 bytes
        // need 12482.
        size_t len = static_cast<size_t>(self->height) * s + 2;
        uint8_t *buf = static_cast<uint8_t *>(port_malloc(len, false));
        if (buf == nullptr) {
            m_malloc_fail(len);
        }
        memset(buf, 0, len);
        buf[0] = self->jdi_display ? 0x90 : 0x80;
        for (uint32_t r = 0; r < self->height; r++) {
            // Panel rows count from 1. The bus sends the high bit first, so the one-bit panel's
            // address is reversed: row 0 is stored as 0x80.
            uint8_t address = static_cast<uint8_t>(r + 1);
            buf[1 + r * s] = self->jdi_display ? address : reverse_bits(address);
        }
        self->bufinfo.buf = buf;
        self->bufinfo.len = len;
        self->full_refresh = true;
    }
    if (bufinfo != nullptr) {
        *bufinfo = self->bufinfo;
    }
}

void sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, uint8_t *dirty_row_bitmask) {
    // If the bus is busy the frame is skipped, and full_refresh keeps its value for the next
    // attempt.
    if (self->bufinfo.buf == nullptr || !common_hal_busio_spi_try_lock(self->bus)) {
        return;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, true);
    uint8_t *buf = static_cast<uint8_t *>(self->bufinfo.buf);
    // Flips the polarity bit on each frame, even one with no changed rows: 0x80, 0xC0, 0x80.
    buf[0] ^= 0x40;
    common_hal_busio_spi_write(self->bus, buf, 1);
    uint32_t s = row_stride(self);
    for (uint32_t r = 0; r < self->height; r++) {
        // Row 10 is bit 2 of byte 1. During a full refresh the mask is not read.
        if (self->full_refresh || (dirty_row_bitmask[r / 8] & (1u << (r % 8)))) {
            common_hal_busio_spi_write(self->bus, buf + 1 + r * s, s);
        }
    }
    static const uint8_t tail[2] = {0, 0};
    common_hal_busio_spi_write(self->bus, tail, self->jdi_display ? 2 : 1);
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, false);
    common_hal_busio_spi_unlock(self->bus);
    self->full_refresh = false;
}

void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self) {
    if (self->base.type != &sharpdisplay_framebuffer_type) {
        return;
    }
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    common_hal_digitalio_digitalinout_deinit(&self->chip_select);
    port_free(self->bufinfo.buf);
    // Clears the type too, so the None type must be set afterwards.
    memset(self, 0, sizeof(*self));
    self->base.type = &zn_type_NoneType;
}

// The pixel buffer comes from port_malloc, not the collected heap, so only the bus is reported.
void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self) { gc_collect_ptr(self->bus); }
