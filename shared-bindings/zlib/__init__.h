// The zlib module: decompression of a complete DEFLATE stream in memory (zlib, gzip or raw).
#pragma once

#include "py/obj.h"

extern const zn_obj_module_t zlib_module;

// Implementation (shared-module/zlib): a bytearray of the decompressed bytes; wbits 16 or more
// expects a gzip header, a negative one none, 0 to 15 a zlib header. Errors raise ValueError with
// the kit's status (-3 corrupt data, -4 checksum mismatch).
zn_obj_t common_hal_zlib_decompress(zn_obj_t data, zn_int_t wbits);
