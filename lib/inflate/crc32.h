// CRC-32 of the zlib and gzip formats (reflected polynomial 0xEDB88320), the inflating kit's routine.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC over data from crc, without the final inversion: the checksum of a whole
// buffer is ~uzlib_crc32(data, len, ~0u).
uint32_t uzlib_crc32(const void *data, size_t len, uint32_t crc);
