// Byte ring buffer.
#include "py/ringbuf.h"

// Keeps a fixed-capacity byte queue in an array with wrapping read and write indexes. The used
// count tells full from empty when the indexes meet. Each way of setting up or dropping the buffer
// ends in ringbuf_clear, and a missing buffer gets size 0, so puts and gets return -1 without
// touching it. The bulk calls repeat the single-byte ones and return how many bytes moved.
bool ringbuf_alloc(ringbuf_t *r, size_t size) {
    r->buf = static_cast<uint8_t *>(m_malloc_without_collect(size));
    r->size = r->buf != nullptr ? static_cast<uint32_t>(size) : 0;
    ringbuf_clear(r);
    return r->buf != nullptr;
}

void ringbuf_init(ringbuf_t *r, uint8_t *buf, size_t size) {
    r->buf = buf;
    r->size = static_cast<uint32_t>(size);
    ringbuf_clear(r);
}

// Only forgets the buffer; whoever owns the memory must free it, keeping its own pointer.
void ringbuf_deinit(ringbuf_t *r) {
    r->buf = nullptr;
    r->size = 0;
    ringbuf_clear(r);
}

void ringbuf_clear(ringbuf_t *r) {
    r->used = 0;
    r->next_read = 0;
    r->next_write = 0;
}

int ringbuf_put(ringbuf_t *r, uint8_t v) {
    if (r->used >= r->size) {
        return -1;
    }
    r->buf[r->next_write] = v;
    // With size 4, index 3 steps to 4 and wraps to 0.
    if (++r->next_write >= r->size) {
        r->next_write = 0;
    }
    r->used++;
    return 0;
}

int ringbuf_get(ringbuf_t *r) {
    if (r->used == 0) {
        return -1;
    }
    uint8_t v = r->buf[r->next_read];
    if (++r->next_read >= r->size) {
        r->next_read = 0;
    }
    r->used--;
    return v;
}

size_t ringbuf_put_n(ringbuf_t *r, const uint8_t *buf, size_t bufsize) {
    size_t i = 0;
    for (; i < bufsize; i++) {
        if (ringbuf_put(r, buf[i]) < 0) {
            break;
        }
    }
    return i;
}

size_t ringbuf_get_n(ringbuf_t *r, uint8_t *buf, size_t bufsize) {
    size_t i = 0;
    for (; i < bufsize; i++) {
        int c = ringbuf_get(r);
        if (c < 0) {
            break;
        }
        buf[i] = static_cast<uint8_t>(c);
    }
    return i;
}
