// Byte sources for the lexer and the compiled-module loader.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"

// readbyte returns the next byte (0..255) or -1 at the end of the source.
#define ZN_READER_EOF (-1)

typedef struct _zn_reader_t {
    void *data;
    int (*readbyte)(void *data);
    void (*close)(void *data);
} zn_reader_t;

// State of the memory reader. free_len 0: the buffer belongs to someone else; SIZE_MAX: the
// buffer is read-only memory; any other value: the buffer is m_free'd when the reader closes.
typedef struct _zn_reader_mem_t {
    size_t free_len;
    const byte *beg;
    const byte *cur;
    const byte *end;
} zn_reader_mem_t;

#define ZN_READER_MEM_ROM (SIZE_MAX)

void zn_reader_new_mem(zn_reader_t *reader, const byte *buf, size_t len, size_t free_len);
int zn_reader_mem_readbyte(void *data);
void zn_reader_mem_close(void *data);

// A reader over a file of the VFS (defined with the VFS layer); raises OSError when the file
// cannot be opened.
void zn_reader_new_file(zn_reader_t *reader, qstr filename);
