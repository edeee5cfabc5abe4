// _bleio.Connection: one link (no constructor).
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

// Declares the connection type and its port operations; the two state queries take a
// bleio_connection_obj_t, while disconnecting, pairing and reading the packet length take a
// bleio_connection_internal_t.
extern const zn_obj_type_t bleio_connection_type;

bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self);
bool common_hal_bleio_connection_get_paired(bleio_connection_obj_t *self);
void common_hal_bleio_connection_disconnect(bleio_connection_internal_t *self);
void common_hal_bleio_connection_pair(bleio_connection_internal_t *self, bool bond);
zn_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_internal_t *self);
