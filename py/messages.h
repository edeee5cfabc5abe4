// Product message texts, stored compressed and expanded only when printed.
//
// Every message is written in the sources as ZN_ERROR_TEXT with one string literal. The build
// scans the sources for these (tools/gen_messages.py), builds the Huffman tables and word
// dictionary from the full set and emits one compressed constant per text; ZN_ERROR_TEXT resolves
// to it at compile time, so a text missing from the generated table fails the build.
#pragma once

#include "py/misc.h"

// Byte format: the length of the expanded text (UTF-8 bytes, no terminator), then the bit stream.
struct compressed_string {
    uint8_t data;
    uint8_t tail[];
};
typedef const struct compressed_string *zn_rom_error_text_t;

#include "genhdr/messages.generated.h"

// Buffer size the expansion needs (terminator included).
size_t decompress_length(zn_rom_error_text_t compressed);
// Expand into buf (at least decompress_length bytes); returns buf, NUL-terminated.
char *decompress(zn_rom_error_text_t compressed, char *buf);
// Print the message to sys.stdout.
void serial_write_compressed(zn_rom_error_text_t compressed);
