// PNG encoding: signature, IHDR, one IDAT of the zlib-compressed filtered rows, IEND.
#include "png_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace {

// Stores v high byte first, the order PNG uses for its integers: 320 (0x140) becomes 00 00 01 40.
void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The length field counts the data alone, while the CRC covers the type and the data but not the
// length.
bool write_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t len) {
    uint8_t head[8];
    put32(head, len);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    // IEND comes with null data; crc32 on a null buffer returns its start value, which would lose
    // the CRC of the type.
    if (len > 0) {
        crc = crc32(crc, data, len);
    }
    uint8_t tail[4];
    put32(tail, static_cast<uint32_t>(crc));
    return fwrite(head, 1, 8, f) == 8 && (len == 0 || fwrite(data, 1, len, f) == len) && fwrite(tail, 1, 4, f) == 4;
}

}  // namespace

bool zn_png_write_rgb(const char *path, const uint8_t *rgb, uint32_t width, uint32_t height) {
    // At the 16384 limit raw_len is 49153 * 16384 = 805322752, so sizes still fit the 32-bit chunk
    // length.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        return false;
    }
    // Each row has a filter byte ahead of its pixels: width 320 gives 961 bytes.
    size_t row = static_cast<size_t>(width) * 3u + 1u;
    size_t raw_len = row * height;
    uint8_t *raw = static_cast<uint8_t *>(malloc(raw_len));
    uLongf z_len = compressBound(static_cast<uLong>(raw_len));
    uint8_t *z = static_cast<uint8_t *>(malloc(z_len));
    bool ok = raw != nullptr && z != nullptr;
    if (ok) {
        for (uint32_t y = 0; y < height; y++) {
            raw[y * row] = 0;  // filter: none
            memcpy(raw + y * row + 1, rgb + static_cast<size_t>(y) * width * 3u, width * 3u);
        }
        // z_len goes in as the capacity of z and comes back as the compressed size, which becomes
        // the IDAT length.
        ok = compress2(z, &z_len, raw, static_cast<uLong>(raw_len), 6) == Z_OK;
    }
    FILE *f = ok ? fopen(path, "wb") : nullptr;
    if (f != nullptr) {
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        uint8_t ihdr[13];
        put32(ihdr, width);
        put32(ihdr + 4, height);
        ihdr[8] = 8;   // bits per channel
        ihdr[9] = 2;   // RGB
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering
        ihdr[12] = 0;  // no interlace
        ok = fwrite(signature, 1, 8, f) == 8 && write_chunk(f, "IHDR", ihdr, 13) &&
             write_chunk(f, "IDAT", z, static_cast<uint32_t>(z_len)) && write_chunk(f, "IEND", nullptr, 0);
        // fclose stands first so the file is closed even after a failed write; it also reports
        // errors from flushing buffered data.
        ok = (fclose(f) == 0) && ok;
    } else {
        ok = false;
    }
    free(raw);
    free(z);
    return ok;
}
