// Expansion of compressed message texts (the format is described in tools/gen_messages.py).
#pragma once

#include "py/misc.h"
#include "py/messages.h"

// Class of the previous output byte; selects the code table of the next symbol.
typedef enum {
    CLASS_START_OR_SPACE = 0,
    CLASS_LOWER = 1,
    CLASS_UPPER = 2,
    CLASS_DIGIT = 3,
    CLASS_OTHER = 4,
    CLASS_PERCENT = 5,
    CLASS_NON_ASCII = 6,
} translation_class_t;

enum : uint16_t {
    SYMBOL_QSTR = 1,      // an 11-bit interned-string number follows
    SYMBOL_RARE_INDEX = 2, // not produced by the generator
    SYMBOL_RARE_RAW = 3,   // not produced by the generator
    SYMBOL_WORD_FIRST = 128,
    SYMBOL_WORD_LAST = 235,
};

typedef struct {
    const uint8_t *ptr; // byte being read
    const uint8_t *end; // one past the last byte of the stream
    uint8_t bit;        // mask of the next bit, 0x80 first
} bitstream_state_t;

// Append the expansion of one symbol (a character in UTF-8, or a dictionary word); never writes
// past the buffer's capacity less one byte for the terminator.
void put_utf8(vstr_t *vstr, int symbol);
