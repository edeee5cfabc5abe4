// The memory reader: a byte source over a buffer.
#include "py/reader.h"

// Serves a buffer one byte at a time through callbacks that zn_reader_new_mem installs with their
// heap-allocated state. Reads advance cur until end, then keep returning the end marker; close
// frees that state, so neither callback may run afterwards.
int zn_reader_mem_readbyte(void *data) {
    zn_reader_mem_t *mem = static_cast<zn_reader_mem_t *>(data);
    if (mem->cur < mem->end) {
        return *mem->cur++;
    }
    return ZN_READER_EOF;
}

void zn_reader_mem_close(void *data) {
    zn_reader_mem_t *mem = static_cast<zn_reader_mem_t *>(data);
    if (mem->free_len != 0 && mem->free_len != ZN_READER_MEM_ROM) {
        m_free(const_cast<byte *>(mem->beg));
    }
    m_free(mem);
}

void zn_reader_new_mem(zn_reader_t *reader, const byte *buf, size_t len, size_t free_len) {
    zn_reader_mem_t *mem = m_new_obj(zn_reader_mem_t);
    mem->free_len = free_len;
    mem->beg = buf;
    mem->cur = buf;
    mem->end = buf + len;
    reader->data = mem;
    reader->readbyte = zn_reader_mem_readbyte;
    reader->close = zn_reader_mem_close;
}
