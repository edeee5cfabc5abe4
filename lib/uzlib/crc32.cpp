// CRC-32, a byte at a time over a table built at compile time (constant data).
#include "lib/uzlib/crc32.h"

#include <array>

static constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[n] = c;
    }
    return t;
}
static constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

uint32_t uzlib_crc32(const void *data, size_t len, uint32_t crc) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < len; i++) {
        crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    }
    return crc;
}
