// The board's PNG writer: 8-bit RGB images compressed with zlib (test tooling of the host board).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes width x height pixels of 3 bytes (R, G, B), row by row, to path; false on any failure.
bool zn_png_write_rgb(const char *path, const uint8_t *rgb, uint32_t width, uint32_t height);
