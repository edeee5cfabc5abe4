// OnDiskBitmap: the BMP headers are checked before any field is used; pixel reads seek and read
// one to four bytes and give 0 on any failure.
#include "shared-module/displayio/OnDiskBitmap.h"

#include <string.h>

#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

namespace {

// Reads up to len bytes at offset; the count read, or -1 on a file error.
int32_t read_at(zn_obj_t file, uint32_t offset, void *buf, uint32_t len) {
    // Each call seeks before it reads, so a stream needs both a read and an ioctl entry; one
    // without them gives -1, the same as a failed seek.
    const zn_stream_p_t *s = zn_get_stream(file);
    if (s == nullptr || s->read == nullptr || s->ioctl == nullptr) {
        return -1;
    }
    int err = 0;
    // The 0 makes the offset count from the start of the file, so a call does not depend on where
    // an earlier read left the position.
    zn_stream_seek_t seek = {static_cast<int64_t>(offset), 0};
    if (s->ioctl(file, ZN_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek), &err) == ZN_STREAM_ERROR) {
        return -1;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint32_t got = 0;
    // A stream may hand over fewer bytes than asked for, so reading goes on until len is reached.
    // A read of 0 bytes is the end of the file and leaves a short count for the caller to judge.
    while (got < len) {
        zn_uint_t n = s->read(file, p + got, len - got, &err);
        if (n == ZN_STREAM_ERROR) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(got);
}

// Reads exactly len bytes or raises: OSError EIO on a file error, ValueError on a short read.
void read_or_raise(zn_obj_t file, uint32_t offset, void *buf, uint32_t len, zn_rom_error_text_t short_message, bool named) {
    int32_t n = read_at(file, offset, buf, len);
    // The sign has to be tested before the cast below: -1 as a uint32_t is 4294967295, which would
    // pass the short-read test.
    if (n < 0) {
        zn_raise_OSError(5); // EIO
    }
    if (static_cast<uint32_t>(n) < len) {
        if (named) {
            zn_raise_ValueError_varg(short_message, ZN_QSTR_file);
        }
        zn_raise_ValueError(short_message);
    }
}

// Little-endian: the bytes 28 00 00 00 (hex) give 40. The top byte is cast before its shift
// because a value of 0x80 or more would not fit an int after moving up 24 bits.
uint32_t u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The pixel reader relies on this set: depths below 8 divide a byte evenly, and the others take 1
// to 4 whole bytes, which fit its 4-byte buffer.
bool valid_depth(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The palette of an indexed image: count entries of 4 bytes (3 with the core header) after the header.
zn_obj_t read_palette(zn_obj_t file, uint32_t at, uint32_t count, uint32_t entry_size) {
    displayio_palette_t *palette = zn_obj_malloc<displayio_palette_t>(&displayio_palette_type);
    common_hal_displayio_palette_construct(palette, count, false);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t e[4] = {0, 0, 0, 0};
        read_or_raise(file, at + i * entry_size, e, entry_size, ZN_ERROR_TEXT("Unable to read color palette data"), false);
        // Entries are stored blue, green, red, so the bytes 10 20 30 (hex) become 0x302010. A
        // fourth byte is read but not used.
        common_hal_displayio_palette_set_color(palette, i, static_cast<uint32_t>(e[2]) << 16 | e[1] << 8 | e[0]);
    }
    return ZN_OBJ_FROM_PTR(palette);
}

} // namespace

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, zn_obj_t file) {
    self->file = file;
    // Sized for the largest header accepted below: 14 bytes of file header plus 124 make 138.
    uint8_t h[138];
    memset(h, 0, sizeof(h));
    // 26 bytes are the file header plus the 12 bytes of a core header, enough to learn the header
    // size before reading more.
    read_or_raise(file, 0, h, 26, ZN_ERROR_TEXT("Invalid %q"), true);
    if (h[0] != 'B' || h[1] != 'M') {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_file);
    }
    uint32_t header_size = u32(h + 14);
    if (header_size != 12 && header_size != 40 && header_size != 108 && header_size != 124) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"),
                                 static_cast<int>(header_size));
    }
    uint32_t width, height, bits, compression = 0, colors = 0, entry_size = 4;
    if (header_size == 12) {
        // The core header: 16-bit size and depth fields, 3-byte palette entries.
        width = u16(h + 18);
        height = u16(h + 20);
        bits = u16(h + 24);
        entry_size = 3;
    } else {
        read_or_raise(file, 26, h + 26, header_size - 12, ZN_ERROR_TEXT("Invalid %q"), true);
        width = u32(h + 18);
        // Read as unsigned, so a stored height of -1 becomes 4294967295 and the upper limit of
        // 32767 catches it. That limit is also the largest coordinate an int16_t can hold.
        height = u32(h + 22);
        bits = u16(h + 28);
        compression = u32(h + 30);
        colors = u32(h + 46);
    }
    if (compression != 0 && compression != 3) {
        zn_raise_ValueError(ZN_ERROR_TEXT("RLE-compressed BMP not supported"));
    }
    // Rows are stored bottom-up: a negative (top-down) or oversized height, a zero or oversized
    // width and an unknown depth are refused before anything is sized from them.
    if (!valid_depth(bits) || width == 0 || height == 0 || width > 32767 || height > 32767) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_file);
    }
    self->bitfield_compressed = compression == 3;
    self->bits_per_pixel = static_cast<uint8_t>(bits);
    self->width = static_cast<uint16_t>(width);
    self->height = static_cast<uint16_t>(height);
    self->data_offset = u32(h + 10);
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    self->stride = ((bits * width + 31u) / 32u) * 4u;
    if (bits == 16) {
        if (header_size > 55 || self->bitfield_compressed) {
            self->r_bitmask = u32(h + 54);
            self->g_bitmask = u32(h + 58);
            self->b_bitmask = u32(h + 62);
        } else {
            self->r_bitmask = 0x7C00;
            self->g_bitmask = 0x03E0;
            self->b_bitmask = 0x001F;
        }
    }
    if (bits <= 8) {
        // The palette holds the colours the file gives (1 to 2^bits); values without an entry
        // show as transparent.
        uint32_t count = (header_size >= 40 && colors != 0) ? colors : (1u << bits);
        if (count > (1u << bits)) {
            count = 1u << bits;
        }
        self->pixel_shader = read_palette(file, 14 + header_size, count, entry_size);
    } else {
        displayio_colorconverter_t *cc = zn_obj_malloc<displayio_colorconverter_t>(&displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(cc, false, DISPLAYIO_COLORSPACE_RGB888);
        self->pixel_shader = ZN_OBJ_FROM_PTR(cc);
    }
}

uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || x >= self->width || y < 0 || y >= self->height) {
        return 0;
    }
    uint32_t bits = self->bits_per_pixel;
    // The last stored row is the top one: with a height of 10, y = 0 reads row 9. The sum is made
    // in 64 bits so that a large data_offset cannot wrap before the limit test below.
    uint64_t at = self->data_offset + static_cast<uint64_t>(self->stride) * static_cast<uint32_t>(self->height - y - 1);
    uint32_t bytes = bits < 8 ? 1 : bits / 8;
    at += bits < 8 ? static_cast<uint32_t>(x) / (8 / bits) : static_cast<uint32_t>(x) * bytes;
    if (at > UINT32_MAX) {
        return 0;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    if (read_at(self->file, static_cast<uint32_t>(at), b, bytes) != static_cast<int32_t>(bytes)) {
        return 0;
    }
    uint32_t v = u32(b);
    if (bytes == 1) {
        if (bits == 8) {
            return v;
        }
        // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 4 shifts by 8 - 4
        // * 1 = 4 and takes the high half of byte 2; x = 5 shifts by 0 and takes the low half.
        uint32_t per = 8 / bits;
        return (v >> (8 - bits * (static_cast<uint32_t>(x) % per + 1))) & ((1u << bits) - 1);
    }
    if (bytes == 2) {
        uint32_t red, green;
        if (self->g_bitmask == 0x07E0) {
            green = (v >> 5) & 0x3F;
            red = (v & self->r_bitmask) >> 11;
        } else {
            // A 5-bit green is shifted by 4, not 5, to land in the same 6-bit position as the
            // branch above, so one packing line serves both. With the default masks 0x7FFF gives
            // red 31, green 62 and blue 31, packed as 0xF8F8F8.
            green = (v & self->g_bitmask) >> 4;
            red = (v & self->r_bitmask) >> 10;
        }
        uint32_t blue = v & (self->b_bitmask & 0xFF);
        return ((green & 0xFF) << 10) | ((red & 0xFF) << 19) | ((blue & 0xFF) << 3);
    }
    if (bytes == 4 && self->bitfield_compressed) {
        return v & 0x00FFFFFF;
    }
    return v;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) { return self->width; }
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) { return self->height; }
zn_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) { return self->pixel_shader; }
