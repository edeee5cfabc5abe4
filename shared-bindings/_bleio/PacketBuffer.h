// _bleio.PacketBuffer: whole packets over one characteristic.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

extern const zn_obj_type_t bleio_packet_buffer_type;

void common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                              size_t buffer_size, size_t max_packet_size);
// Caller-supplied storage (the workflow's services); a null outgoing buffer is allocated here.
void _common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                               uint8_t *incoming_buffer, size_t incoming_size,
                                               uint8_t *outgoing_buffer1, uint8_t *outgoing_buffer2,
                                               size_t max_packet_size);
// Bytes accepted, or -1 when the write did not happen.
zn_int_t common_hal_bleio_packet_buffer_write(bleio_packet_buffer_obj_t *self, const uint8_t *data, size_t len,
                                              const uint8_t *header, size_t header_len);
// The packet length, 0 when none waits, or (len - packet length) when the packet was too long.
zn_int_t common_hal_bleio_packet_buffer_readinto(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len);
zn_int_t common_hal_bleio_packet_buffer_get_incoming_packet_length(bleio_packet_buffer_obj_t *self);
zn_int_t common_hal_bleio_packet_buffer_get_outgoing_packet_length(bleio_packet_buffer_obj_t *self);
void common_hal_bleio_packet_buffer_flush(bleio_packet_buffer_obj_t *self);
bool common_hal_bleio_packet_buffer_connected(bleio_packet_buffer_obj_t *self);
void common_hal_bleio_packet_buffer_deinit(bleio_packet_buffer_obj_t *self);
bool common_hal_bleio_packet_buffer_deinited(bleio_packet_buffer_obj_t *self);
