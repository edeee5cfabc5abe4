// CRC-32 through zlib's routine (the Debian library does this kit's job on the host board).
#include "lib/inflate/crc32.h"

#include <zlib.h>

uint32_t uzlib_crc32(const void *data, size_t len, uint32_t crc) {
    // zlib inverts before and after; this routine leaves both inversions to its caller.
    return ~static_cast<uint32_t>(crc32_z(~crc, static_cast<const Bytef *>(data), len));
}
