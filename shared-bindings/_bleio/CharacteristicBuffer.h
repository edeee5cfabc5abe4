// _bleio.CharacteristicBuffer: the values a peer writes to (or notifies from) one characteristic,
// read as a byte stream.
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

// Declares a receive buffer tied to one characteristic, with two ways to build it: from a size
// alone, or on storage that the caller owns and must keep for the buffer's lifetime. The rest
// reads, counts or drops bytes and reports the state of the link and of the object.
extern const zn_obj_type_t bleio_characteristic_buffer_type;

void common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                      bleio_characteristic_obj_t *characteristic, zn_float_t timeout,
                                                      size_t buffer_size);
// Caller-supplied storage (the workflow's serial service).
void _common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                       bleio_characteristic_obj_t *characteristic, zn_float_t timeout,
                                                       uint8_t *buffer, size_t buffer_size,
                                                       bool watch_for_interrupt_char);
// The Python binding returns this result unchanged from its stream read, so a failure has to
// follow the stream convention: the code in errcode and the error value as the result.
uint32_t common_hal_bleio_characteristic_buffer_read(bleio_characteristic_buffer_obj_t *self, uint8_t *data, size_t len,
                                                     int *errcode);
uint32_t common_hal_bleio_characteristic_buffer_rx_characters_available(bleio_characteristic_buffer_obj_t *self);
void common_hal_bleio_characteristic_buffer_clear_rx_buffer(bleio_characteristic_buffer_obj_t *self);
bool common_hal_bleio_characteristic_buffer_connected(bleio_characteristic_buffer_obj_t *self);
void common_hal_bleio_characteristic_buffer_deinit(bleio_characteristic_buffer_obj_t *self);
// Asked before the other accesses, so it must still give an answer after deinit.
bool common_hal_bleio_characteristic_buffer_deinited(bleio_characteristic_buffer_obj_t *self);
