// Byte ring buffers over caller storage. Not locked: the caller serialises access (as with the
// kernel's own ring buffers). Put returns the bytes accepted, get and peek the bytes delivered.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ring_buf {
    uint8_t *buffer;
    uint32_t size;  // capacity in bytes
    uint32_t head;  // index of the oldest byte, below size
    uint32_t used;  // bytes held
};

void ring_buf_init(struct ring_buf *rb, uint32_t size, uint8_t *data);
void ring_buf_reset(struct ring_buf *rb);
// Copies up to size bytes in; returns the count accepted (limited by the free space).
uint32_t ring_buf_put(struct ring_buf *rb, const uint8_t *data, uint32_t size);
// Copies up to size bytes out and removes them; data may be NULL to discard them.
uint32_t ring_buf_get(struct ring_buf *rb, uint8_t *data, uint32_t size);
// Copies up to size bytes out without removing them.
uint32_t ring_buf_peek(struct ring_buf *rb, uint8_t *data, uint32_t size);

static inline uint32_t ring_buf_size_get(const struct ring_buf *rb) { return rb->used; }
static inline uint32_t ring_buf_space_get(const struct ring_buf *rb) { return rb->size - rb->used; }
static inline uint32_t ring_buf_capacity_get(const struct ring_buf *rb) { return rb->size; }
static inline bool ring_buf_is_empty(const struct ring_buf *rb) { return rb->used == 0; }

// A ring buffer with its own static storage.
#define RING_BUF_DECLARE(name, size8)                  \
    static uint8_t name##_zn_storage[size8];           \
    struct ring_buf name = {name##_zn_storage, (size8), 0, 0}
