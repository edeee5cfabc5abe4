// A byte ring buffer on the collected heap; the whole size is usable (used tells full from empty).
#pragma once

#include "py/misc.h"

typedef struct _ringbuf_t {
    uint8_t *buf;
    uint32_t size;
    uint32_t used;
    uint32_t next_read;
    uint32_t next_write;
} ringbuf_t;

// Allocates the buffer (MemoryError when it cannot be had) and empties the ring.
bool ringbuf_alloc(ringbuf_t *r, size_t size);
// Over a caller buffer (static or port heap).
void ringbuf_init(ringbuf_t *r, uint8_t *buf, size_t size);
void ringbuf_deinit(ringbuf_t *r);
void ringbuf_clear(ringbuf_t *r);
int ringbuf_put(ringbuf_t *r, uint8_t v); // 0, or -1 when full
int ringbuf_get(ringbuf_t *r);            // the byte, or -1 when empty
size_t ringbuf_put_n(ringbuf_t *r, const uint8_t *buf, size_t bufsize);
size_t ringbuf_get_n(ringbuf_t *r, uint8_t *buf, size_t bufsize);
static inline size_t ringbuf_num_filled(const ringbuf_t *r) { return r->used; }
static inline size_t ringbuf_num_empty(const ringbuf_t *r) { return r->size - r->used; }
static inline size_t ringbuf_size(const ringbuf_t *r) { return r->size; }
