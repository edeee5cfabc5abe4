// Characteristic buffers: a byte ring filled by the host's write and notification callbacks (one
// producer) and read on the main thread (one consumer), with the console's interrupt character
// watched for the workflow's serial input.
#include <vq_critical_section.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/CharacteristicBuffer.h"
#include "shared-bindings/_bleio/Connection.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"

// Bytes arriving for a characteristic are queued in a ring until the main thread reads them. Setup
// prepares the ring and then installs the buffer as the characteristic's observer; from then on
// incoming data goes through bleio_observer_extend, which picks the handler by the observer's
// type. Reads poll the ring, running background work between checks, until enough bytes are there
// or the timeout passes. A null characteristic marks a deinited buffer, and the observer link has
// to be removed before the storage goes away.
static void init_common(bleio_characteristic_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                        zn_float_t timeout, uint8_t *buffer, size_t buffer_size, bool watch) {
    self->characteristic = characteristic;
    float ms = timeout * 1000.0f;
    // Casting a float beyond the uint32_t range is undefined, so huge timeouts are pinned.
    // 4294967040 is the largest float below 2^32; a timeout of 1.5 s simply becomes 1500.
    self->timeout_ms = ms >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(ms);
    self->ringbuf_data = buffer;
    ring_buf_init(&self->ringbuf, static_cast<uint32_t>(buffer_size), buffer);
    self->watch_for_interrupt_char = watch;
    bleio_characteristic_set_observer(characteristic, ZN_OBJ_FROM_PTR(self));
}

void common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                      bleio_characteristic_obj_t *characteristic, zn_float_t timeout,
                                                      size_t buffer_size) {
    // The ring counts in 32 bits, so a larger size would be silently truncated by the cast in
    // init_common.
    if (buffer_size > UINT32_MAX) {
        m_malloc_fail(buffer_size);
    }
    uint8_t *storage = static_cast<uint8_t *>(m_malloc_without_collect(buffer_size));
    self->owns_storage = true;
    self->workflow_only = false;
    init_common(self, characteristic, timeout, storage, buffer_size, false);
}

void _common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                       bleio_characteristic_obj_t *characteristic, zn_float_t timeout,
                                                       uint8_t *buffer, size_t buffer_size,
                                                       bool watch_for_interrupt_char) {
    // The caller keeps ownership of the array, so it must outlive the buffer, and deinit will not
    // free it.
    self->owns_storage = false;
    init_common(self, characteristic, timeout, buffer, buffer_size, watch_for_interrupt_char);
}

// Receive work queue.
void bleio_characteristic_buffer_extend(bleio_characteristic_buffer_obj_t *self, const uint8_t *data, size_t len) {
    if (self->characteristic == nullptr) {
        return;
    }
    if (!self->watch_for_interrupt_char) {
        // The ring takes what fits and the rest of the data is lost; the count it returns is not
        // checked.
        ring_buf_put(&self->ringbuf, data, static_cast<uint32_t>(len));
        return;
    }
    // Bytes go in one at a time so the interrupt character can act at its exact position. It is
    // not stored and discards everything queued before it: "ab", the interrupt character, then "c"
    // leaves just "c" to read.
    for (size_t i = 0; i < len; i++) {
        if (data[i] == zn_interrupt_char) {
            zn_sched_keyboard_interrupt();
            ring_buf_reset(&self->ringbuf);
        } else {
            ring_buf_put(&self->ringbuf, &data[i], 1);
        }
    }
}

void bleio_observer_extend(zn_obj_t observer, struct bt_conn *conn, const uint8_t *data, size_t len) {
    if (observer == zn_const_none || observer == ZN_OBJ_NULL) {
        return;
    }
    const zn_obj_base_t *base = static_cast<const zn_obj_base_t *>(ZN_OBJ_TO_PTR(observer));
    if (base->type == &bleio_characteristic_buffer_type) {
        bleio_characteristic_buffer_obj_t *cb = static_cast<bleio_characteristic_buffer_obj_t *>(ZN_OBJ_TO_PTR(observer));
        // A workflow-only buffer ignores data from connections that are not workflow-bonded.
        if (cb->workflow_only && !bleio_conn_is_workflow_bonded(conn)) {
            return;
        }
        bleio_characteristic_buffer_extend(cb, data, len);
    } else if (base->type == &bleio_packet_buffer_type) {
        bleio_packet_buffer_extend(static_cast<bleio_packet_buffer_obj_t *>(ZN_OBJ_TO_PTR(observer)), conn, data, len);
    }
}

// Waits until len bytes are queued, then returns the count actually read. On timeout that may be
// fewer, even 0; an interrupt returns 0 and leaves the queued bytes in the ring.
uint32_t common_hal_bleio_characteristic_buffer_read(bleio_characteristic_buffer_obj_t *self, uint8_t *data, size_t len,
                                                     int *errcode) {
    (void)errcode;
    uint64_t start = supervisor_ticks_ms64();
    while (ring_buf_size_get(&self->ringbuf) < len) {
        // With a timeout of 0 this breaks on the first pass, so the call returns what is already
        // queued. The pinned maximum is still finite, about 49.7 days.
        if (supervisor_ticks_ms64() - start >= self->timeout_ms) {
            break;
        }
        bleio_wait_step();
        if (zn_hal_is_interrupted()) {
            return 0;
        }
    }
    return ring_buf_get(&self->ringbuf, data, static_cast<uint32_t>(len));
}

uint32_t common_hal_bleio_characteristic_buffer_rx_characters_available(bleio_characteristic_buffer_obj_t *self) {
    return ring_buf_size_get(&self->ringbuf);
}

void common_hal_bleio_characteristic_buffer_clear_rx_buffer(bleio_characteristic_buffer_obj_t *self) {
    ring_buf_reset(&self->ringbuf);
}

bool common_hal_bleio_characteristic_buffer_connected(bleio_characteristic_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr || c->service == nullptr) {
        return false;
    }
    // A local characteristic has no single peer to lose, so having a service is enough; the link
    // is checked just for remote ones.
    if (!c->service->is_remote) {
        return true;
    }
    zn_obj_t connection = c->service->connection;
    return connection != zn_const_none && connection != ZN_OBJ_NULL &&
           common_hal_bleio_connection_get_connected(static_cast<bleio_connection_obj_t *>(ZN_OBJ_TO_PTR(connection)));
}

bool common_hal_bleio_characteristic_buffer_deinited(bleio_characteristic_buffer_obj_t *self) {
    return self->characteristic == nullptr;
}

void common_hal_bleio_characteristic_buffer_deinit(bleio_characteristic_buffer_obj_t *self) {
    if (common_hal_bleio_characteristic_buffer_deinited(self)) {
        return;
    }
    if (self->characteristic->observer == ZN_OBJ_FROM_PTR(self)) {
        bleio_characteristic_clear_observer(self->characteristic);  // not a newer buffer's
    }
    // From here on extend drops incoming data, which is why this comes before the storage is
    // freed.
    self->characteristic = nullptr;
    if (self->owns_storage) {
        m_free(self->ringbuf_data);
    }
    self->ringbuf_data = nullptr;
    // An empty ring makes later availability checks report 0 instead of touching the released
    // storage.
    ring_buf_init(&self->ringbuf, 0, nullptr);
}
