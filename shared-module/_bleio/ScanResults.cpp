// Scan results and entries, and the prefix rule shared by the scan filter and ScanEntry.matches.
#include "shared-module/_bleio/ScanResults.h"

#include <string.h>
#include <vq_critical_section.h>
#include <zephyr/kernel.h>

#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Address.h"
#include "supervisor/shared/background_callback.h"

// Carries advertising reports from the receive work queue to Python. The append function filters a
// report and writes it to a byte ring as a fixed header of this many bytes followed by the
// payload; the next function waits for a record, takes it out and builds a ScanEntry. Writer and
// reader must agree on the header layout, and both touch the ring with interrupts disabled, so a
// record goes in or comes out whole. One prefix matcher serves the scan filter and
// ScanEntry.matches.
#define RECORD_HEADER 19

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, const uint8_t *prefixes,
                                                             size_t prefix_length, zn_int_t minimum_rssi) {
    bleio_scanresults_obj_t *self = zn_obj_malloc<bleio_scanresults_obj_t>(&bleio_scanresults_type);
    self->common_hal_data = nullptr;
    self->prefixes = nullptr;
    self->prefix_length = 0;
    // Without prefixes the pointer stays null and the length 0, which the matcher treats as
    // accepting everything.
    if (prefix_length > 0) {
        self->prefixes = static_cast<uint8_t *>(m_malloc(prefix_length));
        memcpy(self->prefixes, prefixes, prefix_length);
        self->prefix_length = prefix_length;
    }
    self->minimum_rssi = minimum_rssi;
    self->active = true;
    self->done = false;
    ringbuf_alloc(&self->buf, buffer_size);
    return self;
}

// Takes each length-prefixed prefix in turn and walks the data's structures looking for one that
// starts with it. With prefixes 03 03 0A 18 and data 02 01 06 03 03 0A 18, the first structure is
// too short (2 < 3), the walk moves to offset 3, and the second matches.
bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefixes_length,
                                  bool any) {
    if (prefixes_length == 0) {
        return true;
    }
    if (len == 0) {
        return false;
    }
    for (size_t i = 0; i < prefixes_length;) {
        size_t plen = prefixes[i];
        const uint8_t *prefix = prefixes + i + 1;
        if (plen > prefixes_length - i - 1) {
            plen = prefixes_length - i - 1;  // a last prefix cut short counts as what is there
        }
        bool found = false;
        for (size_t j = 0; j < len;) {
            size_t n = data[j];
            // A zero length or a structure running past the end stops the walk for this prefix;
            // without this check the comparison could read beyond the data.
            if (n == 0 || n > len - j - 1) {
                break;
            }
            if (n >= plen && memcmp(data + j + 1, prefix, plen) == 0) {
                found = true;
                break;
            }
            j += 1 + n;
        }
        // Both modes stop early: one hit settles "any", and one miss settles "all".
        if (found && any) {
            return true;
        }
        if (!found && !any) {
            return false;
        }
        i += 1 + plen;
    }
    // Reaching the end means no prefix matched in "any" mode, so false, or none failed in "all"
    // mode, so true.
    return !any;
}

bool common_hal_bleio_scanentry_matches(bleio_scanentry_obj_t *self, const uint8_t *prefixes, size_t prefixes_length,
                                        bool match_all) {
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(zn_obj_str_get_data(self->data, &len));
    // The matcher's flag asks for any, the opposite of match_all, hence the negation.
    return bleio_scanentry_data_matches(data, len, prefixes, prefixes_length, !match_all);
}

// Receive work queue.
void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *address,
                                            uint8_t address_type, const uint8_t *data, uint16_t len) {
    if (rssi < self->minimum_rssi ||
        !bleio_scanentry_data_matches(data, len, self->prefixes, self->prefix_length, true)) {
        return;
    }
    // Layout: flags at 0, time at 1 to 8, signal strength at 9, address at 10 to 15, address type
    // at 16, payload length at 17 and 18. Multi-byte numbers go low byte first, so a length of 300
    // is stored as 44, 1.
    uint8_t head[RECORD_HEADER];
    head[0] = static_cast<uint8_t>((connectable ? 1 : 0) | (scan_response ? 2 : 0));
    for (int i = 0; i < 8; i++) {
        head[1 + i] = static_cast<uint8_t>(ticks_ms >> (8 * i));
    }
    head[9] = static_cast<uint8_t>(rssi);
    memcpy(head + 10, address, 6);
    head[16] = address_type;
    head[17] = static_cast<uint8_t>(len);
    head[18] = static_cast<uint8_t>(len >> 8);
    common_hal_mcu_disable_interrupts();
    // A record that does not fit is dropped whole, since a partial one would make the reader take
    // payload for a header. A 31-byte payload needs 50 free bytes.
    if (ringbuf_num_empty(&self->buf) >= static_cast<size_t>(len) + RECORD_HEADER) {
        ringbuf_put_n(&self->buf, head, RECORD_HEADER);
        ringbuf_put_n(&self->buf, data, len);
    }
    common_hal_mcu_enable_interrupts();
}

bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self) { return self->done; }

void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done) {
    self->done = done;
    // Drops the host's handle only; records already in the ring can still be read.
    self->common_hal_data = nullptr;
}

zn_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self) {
    // Waits for a record, the end of the scan or an interrupt, running background work and
    // sleeping 1 ms per turn so other threads can proceed.
    while (ringbuf_num_filled(&self->buf) == 0 && !self->done && !zn_hal_is_interrupted()) {
        background_callback_run_all();
        k_msleep(1);
    }
    // Records left after the scan ends are still handed out; None comes once the ring is empty, or
    // at once on an interrupt.
    if (ringbuf_num_filled(&self->buf) == 0 || zn_hal_is_interrupted()) {
        return zn_const_none;
    }
    uint8_t head[RECORD_HEADER];
    common_hal_mcu_disable_interrupts();
    ringbuf_get_n(&self->buf, head, RECORD_HEADER);
    uint16_t len = static_cast<uint16_t>(head[17] | head[18] << 8);
    // The bytes object is made outside the section: the record is taken into a stack copy first.
    uint8_t data[512];
    size_t n = len < sizeof data ? len : sizeof data;
    ringbuf_get_n(&self->buf, data, n);
    // A payload longer than the stack copy is cut to 512 bytes, but its remainder must still be
    // consumed so that the next read starts at a header.
    for (size_t rest = len - n; rest > 0; rest--) {
        ringbuf_get(&self->buf);
    }
    common_hal_mcu_enable_interrupts();
    bleio_address_obj_t *address = zn_obj_malloc<bleio_address_obj_t>(&bleio_address_type);
    common_hal_bleio_address_construct(address, head + 10, head[16]);
    bleio_scanentry_obj_t *entry = zn_obj_malloc<bleio_scanentry_obj_t>(&bleio_scanentry_type);
    entry->connectable = (head[0] & 1) != 0;
    entry->scan_response = (head[0] & 2) != 0;
    entry->rssi = static_cast<int8_t>(head[9]);
    entry->address = ZN_OBJ_FROM_PTR(address);
    entry->data = zn_obj_new_bytes(data, n);
    uint64_t t = 0;
    // Rebuilds the time from its highest byte down, the reverse of the order in which append wrote
    // it.
    for (int i = 7; i >= 0; i--) {
        t = t << 8 | head[1 + i];
    }
    entry->time_received = t;
    return ZN_OBJ_FROM_PTR(entry);
}
