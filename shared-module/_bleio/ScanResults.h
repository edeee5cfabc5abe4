// Scan results: compact records of advertising reports in a byte ring on the collected heap,
// filled by the host's scan callback and turned into ScanEntry objects on the main thread.
#pragma once

#include "py/obj.h"
#include "py/ringbuf.h"

typedef struct {
    zn_obj_base_t base;
    void *common_hal_data;
    ringbuf_t buf;
    uint8_t *prefixes;  // a copy on the collected heap
    size_t prefix_length;
    zn_int_t minimum_rssi;
    bool active;
    volatile bool done;
} bleio_scanresults_obj_t;

typedef struct {
    zn_obj_base_t base;
    bool connectable, scan_response;
    int8_t rssi;
    zn_obj_t address;
    zn_obj_t data;
    uint64_t time_received;
} bleio_scanentry_obj_t;

extern const zn_obj_type_t bleio_scanresults_type;
extern const zn_obj_type_t bleio_scanentry_type;

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, const uint8_t *prefixes,
                                                             size_t prefix_length, zn_int_t minimum_rssi);
void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *address,
                                            uint8_t address_type, const uint8_t *data, uint16_t len);
bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self);
void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done);
zn_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self);
// Prefix matching over length-prefixed advertising structures; any: one prefix suffices.
bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefixes_length,
                                  bool any);
bool common_hal_bleio_scanentry_matches(bleio_scanentry_obj_t *self, const uint8_t *prefixes, size_t prefixes_length,
                                        bool match_all);
