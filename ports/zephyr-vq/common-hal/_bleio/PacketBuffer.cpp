// Packet buffers: received values queued whole in a ring ([length u16][bytes]); outgoing packets
// gathered in a pending buffer and sent as notifications by delayable work on the system work
// queue. Buffers made by a program are kept in a registry (a collection root) and released, with
// their work cancelled, at the user reset, so a buffer never deinitialised leaks nothing and
// leaves no work behind in the freed heap.
#include <errno.h>
#include <string.h>
#include <vq_critical_section.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/Connection.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "shared-bindings/_bleio/__init__.h"
#include "supervisor/port.h"

// Carries characteristic values between a link and a program in both directions. Incoming values
// enter through bleio_packet_buffer_extend and leave, one packet per call, through the readinto
// functions. Outgoing bytes for a local characteristic are joined in outgoing[pending_index] by
// the write function; the work handler hands them to the host, and the completion callback starts
// the next round, so one notification is in flight at a time. Writes to a remote characteristic
// skip that path and go straight out. pending_size, pending_index and packet_queued are shared
// with the work queue, and a null characteristic marks a buffer as deinitialised.
static bleio_packet_buffer_obj_t *registered_buffers;

// Not a pure test: a link that is gone or disconnected is also cleared from self->conn, so after a
// false result callers can count on a null conn.
static bool conn_is_valid(bleio_packet_buffer_obj_t *self) {
    struct bt_conn *conn = self->conn;
    struct bt_conn_info info;
    if (conn != nullptr && bt_conn_get_info(conn, &info) == 0 && info.state != BT_CONN_STATE_DISCONNECTED) {
        return true;
    }
    self->conn = nullptr;
    return false;
}

static bool has_notify(const bleio_characteristic_obj_t *c) {
    return (c->props & (CHAR_PROP_NOTIFY | CHAR_PROP_INDICATE)) != 0;
}

// Called when the host has finished with a notification. It starts the handler again, which sends
// whatever was appended while the packet was in flight.
static void notify_complete_cb(struct bt_conn *conn, void *user_data) {
    (void)conn;
    bleio_packet_buffer_obj_t *self = static_cast<bleio_packet_buffer_obj_t *>(user_data);
    // A buffer being deinitialised waits for this flag; it must not get its work back after.
    if (self->characteristic != nullptr) {
        k_work_reschedule(&self->send_work, K_NO_WAIT);
    }
    // Cleared last, because deinit takes a false flag to mean that this callback has finished with
    // the object. The work scheduled above runs on the same queue, so it cannot start before this
    // store.
    self->packet_queued = false;
}

// Sends everything gathered so far as one notification. It returns without rescheduling itself
// while one is in flight, since notify_complete_cb starts it again.
static void packet_buffer_send_work_handler(struct k_work *work) {
    bleio_packet_buffer_obj_t *self =
        CONTAINER_OF(k_work_delayable_from_work(work), bleio_packet_buffer_obj_t, send_work);
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr || self->client) {
        return;
    }
    // Bytes gathered for a lost link are dropped, so the next peer does not receive the tail of an
    // old packet.
    if (!conn_is_valid(self)) {
        self->pending_size = 0;
        self->packet_queued = false;
        return;
    }
    if (self->packet_queued || self->pending_size == 0) {
        return;
    }
    // The main thread appends past pending_size (in the critical section) while this sends the
    // bytes before it; what was appended meanwhile stays pending.
    common_hal_mcu_disable_interrupts();
    // Size and index are read as a pair in the critical section, so that the snapshot describes
    // one state of the buffer.
    uint16_t size = self->pending_size;
    uint8_t *buf = self->outgoing[self->pending_index];
    common_hal_mcu_enable_interrupts();
    self->notify_params = {};
    self->notify_params.attr = &c->service->attrs[c->value_attr_index];
    self->notify_params.data = buf;
    self->notify_params.len = size;
    self->notify_params.func = notify_complete_cb;
    self->notify_params.user_data = self;
    // Set before the call: a completion that arrives before bt_gatt_notify_cb returns would
    // otherwise have its false overwritten by a late true, and nothing more would be sent.
    self->packet_queued = true;
    int err = bt_gatt_notify_cb(self->conn, &self->notify_params);
    if (err == 0) {
        common_hal_mcu_disable_interrupts();
        // If 20 bytes were sent and the main thread appended 5 meanwhile, pending_size is 25 and
        // rest is 5: those 5 move to the front of the same buffer. With nothing left over, the
        // other buffer takes the next packet.
        uint16_t rest = static_cast<uint16_t>(self->pending_size - size);
        if (rest == 0 && self->outgoing[1] != nullptr) {
            self->pending_index ^= 1;
        } else {
            // The ranges can overlap, for instance when 3 bytes were sent and 10 were appended, so
            // this has to be memmove.
            memmove(buf, buf + size, rest);
        }
        self->pending_size = rest;
        common_hal_mcu_enable_interrupts();
        return;
    }
    self->packet_queued = false;
    // The host is short of buffers for the moment. The pending bytes stay in place and the same
    // packet, with anything appended since, is tried again later.
    if (err == -ENOMEM || err == -EAGAIN) {
        k_work_reschedule(&self->send_work, K_TICKS(63));
        return;
    }
    // For other errors the packet is given up. The zero also releases a writer waiting in
    // wait_sending for room.
    self->pending_size = 0;
    if (err == -ENOTCONN) {
        self->conn = nullptr;
    }
    k_work_cancel_delayable(&self->send_work);
}

// Common part of both constructors. The outgoing buffers and the ownership flags must be set
// before the call, as they are not touched here.
static void packet_buffer_init_common(bleio_packet_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                      uint8_t *ring, size_t ring_size, size_t max_packet_size) {
    self->characteristic = characteristic;
    self->timeout_ms = 0;
    self->conn = nullptr;
    self->client = characteristic->service != nullptr && characteristic->service->is_remote;
    self->max_packet_size = max_packet_size;
    self->pending_index = 0;
    self->pending_size = 0;
    self->packet_queued = false;
    self->ringbuf_data = ring;
    self->ringbuf_size = ring_size;
    self->workflow_only = false;
    // Without storage the ring has size zero: puts then store nothing, and incoming values are
    // dropped instead of written through a null pointer.
    ring_buf_init(&self->ringbuf, static_cast<uint32_t>(ring != nullptr ? ring_size : 0), ring);
    k_work_init_delayable(&self->send_work, packet_buffer_send_work_handler);
    // Attached only once the ring and the work item are ready, because values may arrive from then
    // on.
    bleio_characteristic_set_observer(characteristic, ZN_OBJ_FROM_PTR(self));
    // A client receives values only after subscribing at the remote end, so the subscription is
    // made here with whichever of notify and indicate the characteristic offers.
    if (self->client && has_notify(characteristic)) {
        common_hal_bleio_characteristic_set_cccd(characteristic, (characteristic->props & CHAR_PROP_NOTIFY) != 0,
                                                 (characteristic->props & CHAR_PROP_INDICATE) != 0);
    }
}

// Returns storage or raises, so callers need no null check. The memory is outside the collected
// heap and has to be given back through free_storage.
static uint8_t *port_alloc(size_t size) {
    uint8_t *p = static_cast<uint8_t *>(port_malloc(size, false));
    if (p == nullptr) {
        m_malloc_fail(size);
    }
    return p;
}

// Frees only what the buffer allocated itself; storage handed in by a caller is merely forgotten.
// Flags and pointers are cleared, so a second call frees nothing, and a null outgoing[0] makes
// later writes raise.
static void free_storage(bleio_packet_buffer_obj_t *self) {
    if (self->owns_ringbuf_data) {
        port_free(self->ringbuf_data);
    }
    for (int i = 0; i < 2; i++) {
        if (self->owns_outgoing[i]) {
            port_free(self->outgoing[i]);
        }
        self->outgoing[i] = nullptr;
        self->owns_outgoing[i] = false;
    }
    self->ringbuf_data = nullptr;
    self->owns_ringbuf_data = false;
}

// buffer_size counts packets, not bytes; the ring is sized to hold that many packets of the
// largest size.
void common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                              size_t buffer_size, size_t max_packet_size) {
    size_t record, ring_size;
    // Each record needs two bytes for its length: 4 packets of up to 20 bytes give records of 22
    // and a ring of 88. Sizes that overflow, or exceed the 32-bit size the ring takes, are
    // reported as a failed allocation.
    if (__builtin_add_overflow(max_packet_size, 2, &record) || __builtin_mul_overflow(buffer_size, record, &ring_size) ||
        ring_size > UINT32_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    memset(self->outgoing, 0, sizeof self->outgoing);
    // Ownership starts out false and is set after each successful allocation, so free_storage on
    // the failure path releases exactly what was obtained.
    self->owns_outgoing[0] = self->owns_outgoing[1] = false;
    self->owns_ringbuf_data = false;
    uint8_t *ring = port_alloc(ring_size);
    bool remote = characteristic->service != nullptr && characteristic->service->is_remote;
    // A client needs one buffer to join header and data, a local notifying characteristic needs
    // two to alternate between, and any other gets none, which makes the write function raise.
    int outgoing = remote ? 1 : (has_notify(characteristic) ? 2 : 0);
    self->owns_ringbuf_data = true;
    self->ringbuf_data = ring;
    for (int i = 0; i < outgoing; i++) {
        self->outgoing[i] = static_cast<uint8_t *>(port_malloc(max_packet_size, false));
        if (self->outgoing[i] == nullptr) {
            free_storage(self);
            m_malloc_fail(max_packet_size);
        }
        self->owns_outgoing[i] = true;
    }
    packet_buffer_init_common(self, characteristic, ring, ring_size, max_packet_size);
    // gc_nbytes is zero for an object outside the collected heap, so a static buffer is not
    // registered here.
    if (gc_nbytes(self) > 0) {
        self->next_registered = registered_buffers;
        registered_buffers = self;
    }
}

// Works on storage supplied by the caller, with incoming_size in bytes. A missing outgoing buffer
// is allocated and owned. The object is not put in the registry, so bleio_packet_buffer_user_reset
// leaves it running.
void _common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                               uint8_t *incoming_buffer, size_t incoming_size,
                                               uint8_t *outgoing_buffer1, uint8_t *outgoing_buffer2,
                                               size_t max_packet_size) {
    self->owns_ringbuf_data = false;
    uint8_t *given[2] = {outgoing_buffer1, outgoing_buffer2};
    for (int i = 0; i < 2; i++) {
        self->outgoing[i] = given[i] != nullptr ? given[i] : port_alloc(max_packet_size);
        self->owns_outgoing[i] = given[i] == nullptr;
    }
    self->next_registered = nullptr;
    packet_buffer_init_common(self, characteristic, incoming_buffer, incoming_size, max_packet_size);
}

// Receive work queue: one packet in; the oldest packets make room.
void bleio_packet_buffer_extend(bleio_packet_buffer_obj_t *self, struct bt_conn *conn, const uint8_t *data, size_t len) {
    // A value may still arrive while the buffer is being deinitialised; it is ignored.
    if (self->characteristic == nullptr) {
        return;
    }
    uint8_t slot = 0;
    // The workflow takes packets from several links into one ring, so each record carries a third
    // header byte, the sender's index in bleio_connections. Values from links without the
    // workflow's bond are dropped.
    if (self->workflow_only) {
        bleio_connection_internal_t *c = bleio_connection_find_by_conn(conn);
        if (c == nullptr || !bleio_conn_is_workflow_bonded(conn)) {
            return;
        }
        slot = static_cast<uint8_t>(c - bleio_connections);
    } else if (conn != nullptr && !conn_is_valid(self) && self->conn == nullptr) {
        self->conn = conn;
    }
    // The record header has 16 bits for the length.
    if (len > 0xffff) {
        return;
    }
    size_t tag = self->workflow_only ? 1 : 0;
    // Drops whole records from the old end until the new one fits. In a full ring of 88 bytes
    // holding four 22-byte records, a new 20-byte packet displaces one.
    while (ring_buf_space_get(&self->ringbuf) < len + 2 + tag) {
        uint8_t head[2];
        // Fewer than two bytes cannot be a header, so the ring is emptied instead of being read
        // out of step with its records.
        if (ring_buf_size_get(&self->ringbuf) < 2 || ring_buf_peek(&self->ringbuf, head, 2) != 2) {
            ring_buf_reset(&self->ringbuf);
            break;
        }
        ring_buf_get(&self->ringbuf, nullptr, 2);
        // A get with a null destination discards. Header bytes 0x2c and 0x01 mean 44 + 256 = 300
        // bytes, or 301 with the slot byte.
        ring_buf_get(&self->ringbuf, nullptr, static_cast<uint32_t>((head[0] | head[1] << 8) + tag));
    }
    // Low length byte first. The slot is always filled in, but written to the ring only when tag
    // is 1.
    uint8_t head[3] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), slot};
    ring_buf_put(&self->ringbuf, head, static_cast<uint32_t>(2 + tag));
    ring_buf_put(&self->ringbuf, data, static_cast<uint32_t>(len));
    bleio_request_bluetooth_background();
}

// A workflow buffer ignores this call; its link is attached in bleio_packet_buffer_ccc_written,
// after the bond check.
void bleio_packet_buffer_set_conn(bleio_packet_buffer_obj_t *self, struct bt_conn *conn) {
    if (!self->workflow_only) {
        self->conn = conn;
    }
}

// A client configuration written over a link: a workflow buffer attaches only a link it serves,
// and only the attached link itself can detach it.
void bleio_packet_buffer_ccc_written(bleio_packet_buffer_obj_t *self, struct bt_conn *conn, uint16_t value) {
    if (!self->workflow_only) {
        // Either subscription, notify (1) or indicate (2), attaches the link; zero detaches it.
        self->conn = value != 0 ? conn : nullptr;
    } else if (value != 0 && bleio_conn_is_workflow_bonded(conn)) {
        self->conn = conn;
    } else if (value == 0 && self->conn == conn) {
        self->conn = nullptr;
    }
}

// Reader for workflow rings only: on an untagged ring it would take the first payload byte for the
// slot. The sender is looked up by slot when the packet is read, and *from stays null for an index
// out of range. Results are as in the plain readinto below.
zn_int_t bleio_packet_buffer_readinto_from(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len,
                                           struct bt_conn **from) {
    uint8_t head[3];
    *from = nullptr;
    if (ring_buf_size_get(&self->ringbuf) < 3 || ring_buf_peek(&self->ringbuf, head, 3) != 3) {
        return 0;
    }
    size_t packet = static_cast<size_t>(head[0] | head[1] << 8);
    ring_buf_get(&self->ringbuf, nullptr, 3);
    if (head[2] < BLEIO_TOTAL_CONNECTION_COUNT) {
        *from = bleio_connections[head[2]].conn;
    }
    if (len >= packet) {
        return static_cast<zn_int_t>(ring_buf_get(&self->ringbuf, data, static_cast<uint32_t>(packet)));
    }
    ring_buf_get(&self->ringbuf, nullptr, static_cast<uint32_t>(packet));
    return static_cast<zn_int_t>(len) - static_cast<zn_int_t>(packet);
}

// Takes one whole packet. The result is its length, 0 if none is waiting, or a negative shortfall
// if it does not fit: a 25-byte packet read into 10 bytes gives -15, and the packet is discarded.
zn_int_t common_hal_bleio_packet_buffer_readinto(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len) {
    uint8_t head[2];
    if (ring_buf_size_get(&self->ringbuf) < 2 || ring_buf_peek(&self->ringbuf, head, 2) != 2) {
        return 0;
    }
    size_t packet = static_cast<size_t>(head[0] | head[1] << 8);
    ring_buf_get(&self->ringbuf, nullptr, 2);
    if (len >= packet) {
        return static_cast<zn_int_t>(ring_buf_get(&self->ringbuf, data, static_cast<uint32_t>(packet)));
    }
    ring_buf_get(&self->ringbuf, nullptr, static_cast<uint32_t>(packet));
    return static_cast<zn_int_t>(len) - static_cast<zn_int_t>(packet);
}

// A notification spends three bytes of the MTU on its opcode and handle, so an MTU of 23 leaves
// 20. The result is -1 without a live link.
static zn_int_t mtu_payload(bleio_packet_buffer_obj_t *self) {
    if (!conn_is_valid(self)) {
        return -1;
    }
    uint16_t mtu = bt_gatt_get_mtu(self->conn);
    return mtu <= 2 ? -1 : mtu - 3;
}

zn_int_t common_hal_bleio_packet_buffer_get_incoming_packet_length(bleio_packet_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr) {
        return -1;
    }
    return c->max_length;
}

// The smallest limit wins: a max_length of 512, a max_packet_size of 256 and an MTU of 23 give 20.
// The MTU counts only for local notifying characteristics, which therefore report -1 while no link
// is attached.
zn_int_t common_hal_bleio_packet_buffer_get_outgoing_packet_length(bleio_packet_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr) {
        return -1;
    }
    zn_int_t n = c->max_length < self->max_packet_size ? c->max_length : static_cast<zn_int_t>(self->max_packet_size);
    if (!self->client && has_notify(c)) {
        zn_int_t m = mtu_payload(self);
        if (m < 0) {
            return -1;
        }
        n = n < m ? n : m;
    }
    return n;
}

// Runs background callbacks while cond holds, the link stays valid and no interrupt is pending.
// The workflow's own buffers are not stopped by a pending interrupt or reload: their replies
// belong to the host, not to the program.
static bool interrupted(const bleio_packet_buffer_obj_t *self) { return !self->workflow_only && zn_hal_is_interrupted(); }

// Each pass starts the sender at once, which also cuts short its retry delay, then lets background
// work run. It does not tell why it stopped, so a caller that cares must check the link and the
// interrupt again.
template <typename F>
static void wait_sending(bleio_packet_buffer_obj_t *self, F cond) {
    while (cond() && conn_is_valid(self) && !interrupted(self)) {
        k_work_reschedule(&self->send_work, K_NO_WAIT);
        bleio_wait_step();
    }
}

// Returns the bytes accepted, counting the header only if it was used, or -1 when there is no
// usable link, the wait was interrupted or the remote characteristic cannot be written.
zn_int_t common_hal_bleio_packet_buffer_write(bleio_packet_buffer_obj_t *self, const uint8_t *data, size_t len,
                                              const uint8_t *header, size_t header_len) {
    if (self->outgoing[0] == nullptr) {
        zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Writes not supported on Characteristic"));
    }
    zn_int_t outgoing = common_hal_bleio_packet_buffer_get_outgoing_packet_length(self);
    if (outgoing < 0) {
        return -1;
    }
    size_t total = len + header_len;
    if (total > static_cast<size_t>(outgoing)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Total data to write is larger than %q"),
                                 static_cast<qstr>(ZN_QSTR_outgoing_packet_length));
    }
    if (total > self->max_packet_size) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Total data to write is larger than %q"),
                                 static_cast<qstr>(ZN_QSTR_max_packet_size));
    }
    // Client writes are not gathered: each call sends header and data as one value, without
    // response if the characteristic allows that.
    if (self->client) {
        bleio_characteristic_obj_t *c = self->characteristic;
        if (!(c->props & (CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE))) {
            return -1;
        }
        if (header_len > 0) {
            memcpy(self->outgoing[0], header, header_len);
        }
        memcpy(self->outgoing[0] + header_len, data, len);
        bleio_gattc_write(c->service, c->handle, self->outgoing[0], total, (c->props & CHAR_PROP_WRITE_NO_RESPONSE) != 0);
        return static_cast<zn_int_t>(total);
    }
    if (interrupted(self)) {
        return -1;
    }
    // Data joins the pending packet only if it fits whole. With a limit of 20 and 15 bytes
    // pending, 5 more are appended, while 8 wait until the buffer has been sent. The header is
    // left out of the sum because it is added only to an empty buffer, where total has already
    // been checked.
    if (self->pending_size + len > static_cast<size_t>(outgoing)) {
        wait_sending(self, [&] { return self->pending_size != 0; });
    }
    // The wait also ends on a lost link or an interrupt, in which case nothing may be appended.
    if (!conn_is_valid(self) || interrupted(self)) {
        return -1;
    }
    common_hal_mcu_disable_interrupts();
    uint8_t *buf = self->outgoing[self->pending_index];
    zn_int_t result = static_cast<zn_int_t>(len);
    // The header opens a packet, so data joining a pending one goes without it. pending_size is
    // read again inside the critical section because the sender may have emptied the buffer since
    // the check above.
    if (self->pending_size == 0 && header_len > 0) {
        memcpy(buf, header, header_len);
        self->pending_size = static_cast<uint16_t>(header_len);
        result = static_cast<zn_int_t>(total);
    }
    memcpy(buf + self->pending_size, data, len);
    self->pending_size = static_cast<uint16_t>(self->pending_size + len);
    common_hal_mcu_enable_interrupts();
    // With a notification in flight, its completion callback schedules the work instead.
    if (!self->packet_queued) {
        k_work_reschedule(&self->send_work, K_NO_WAIT);
    }
    return result;
}

// Waits for the last notification to complete as well as for an empty buffer. It returns early if
// the link drops or a program is interrupted.
void common_hal_bleio_packet_buffer_flush(bleio_packet_buffer_obj_t *self) {
    wait_sending(self, [&] { return self->pending_size != 0 || self->packet_queued; });
}

// For a local characteristic this is true until deinit, even with no peer attached; for a remote
// one it follows the service's connection.
bool common_hal_bleio_packet_buffer_connected(bleio_packet_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr) {
        return false;
    }
    if (c->service == nullptr || !c->service->is_remote) {
        return true;
    }
    zn_obj_t connection = c->service->connection;
    return connection != zn_const_none &&
           common_hal_bleio_connection_get_connected(static_cast<bleio_connection_obj_t *>(ZN_OBJ_TO_PTR(connection)));
}

bool common_hal_bleio_packet_buffer_deinited(bleio_packet_buffer_obj_t *self) { return self->characteristic == nullptr; }

// Walks the links themselves, so the head needs no special case. A buffer that was never
// registered is simply not found.
static void unregister_buffer(bleio_packet_buffer_obj_t *self) {
    for (bleio_packet_buffer_obj_t **p = &registered_buffers; *p != nullptr; p = &(*p)->next_registered) {
        if (*p == self) {
            *p = self->next_registered;
            break;
        }
    }
    self->next_registered = nullptr;
}

void common_hal_bleio_packet_buffer_deinit(bleio_packet_buffer_obj_t *self) {
    if (common_hal_bleio_packet_buffer_deinited(self)) {
        return;
    }
    // The observer goes first, while the characteristic is still known. The null stored next turns
    // the receive path, the sender and the completion callback into no-ops.
    bleio_characteristic_clear_observer(self->characteristic);
    self->characteristic = nullptr;
    // The sender may be running, and a notification it handed to the host completes on the
    // system work queue with this object as its data: both end before the storage goes.
    k_work_cancel_delayable_sync(&self->send_work, nullptr);
    // The wait is bounded, at a thousand sleeps of one millisecond, so a completion that never
    // comes cannot hang the caller.
    for (int i = 0; i < 1000 && self->packet_queued; i++) {
        k_msleep(1);
    }
    // A completion that tested characteristic just before it was cleared may have scheduled the
    // work again, so it is cancelled a second time.
    k_work_cancel_delayable_sync(&self->send_work, nullptr);
    free_storage(self);
    unregister_buffer(self);
}

// Each deinit unlinks the buffer it is given, so the head advances until the list is empty.
void bleio_packet_buffer_user_reset(void) {
    while (registered_buffers != nullptr) {
        common_hal_bleio_packet_buffer_deinit(registered_buffers);
    }
}

// The head is enough as a root: the collector reaches the other buffers through next_registered.
void bleio_packet_buffer_gc_collect(void) { gc_collect_root(reinterpret_cast<void **>(&registered_buffers), 1); }
