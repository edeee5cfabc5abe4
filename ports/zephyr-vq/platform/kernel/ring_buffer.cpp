// Byte ring buffers: a start index and a fill count over the caller's storage.
#include <string.h>
#include <zephyr/sys/ring_buffer.h>

// Keeps the held bytes as head plus used, so a full buffer and an empty one stay distinct without
// a spare byte. Put appends up to the free space, get removes, peek only copies, and each returns
// the count it handled. A null storage pointer gives size 0, so puts store nothing.
void ring_buf_init(struct ring_buf *rb, uint32_t size, uint8_t *data) {
    rb->buffer = data;
    rb->size = data != nullptr ? size : 0;
    rb->head = 0;
    rb->used = 0;
}

void ring_buf_reset(struct ring_buf *rb) {
    rb->head = 0;
    rb->used = 0;
}

uint32_t ring_buf_put(struct ring_buf *rb, const uint8_t *data, uint32_t size) {
    uint32_t space = rb->size - rb->used;
    uint32_t n = size < space ? size : space;
    if (n == 0) {
        return 0;
    }
    // The free space starts after the last byte held and may wrap once.
    uint32_t tail = rb->head + rb->used;
    if (tail >= rb->size) {
        tail -= rb->size;
    }
    // With size 8, head 6 and used 1, a put of 4 has tail 7: one byte goes at the end, three at
    // the front.
    uint32_t first = rb->size - tail;
    if (first > n) {
        first = n;
    }
    memcpy(rb->buffer + tail, data, first);
    memcpy(rb->buffer, data + first, n - first);
    rb->used += n;
    return n;
}

static uint32_t copy_out(const struct ring_buf *rb, uint8_t *data, uint32_t size) {
    uint32_t n = size < rb->used ? size : rb->used;
    // Null data skips the copy but still returns n, so ring_buf_get can discard bytes.
    if (data != nullptr && n != 0) {
        uint32_t first = rb->size - rb->head;
        if (first > n) {
            first = n;
        }
        memcpy(data, rb->buffer + rb->head, first);
        memcpy(data + first, rb->buffer, n - first);
    }
    return n;
}

uint32_t ring_buf_get(struct ring_buf *rb, uint8_t *data, uint32_t size) {
    uint32_t n = copy_out(rb, data, size);
    rb->head += n;
    if (rb->head >= rb->size) {
        rb->head -= rb->size;
    }
    rb->used -= n;
    if (rb->used == 0) {
        rb->head = 0;
    }
    return n;
}

uint32_t ring_buf_peek(struct ring_buf *rb, uint8_t *data, uint32_t size) { return copy_out(rb, data, size); }
