// Packet buffers: the hooks the GATT callbacks call.
#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

void bleio_packet_buffer_extend(bleio_packet_buffer_obj_t *self, struct bt_conn *conn, const uint8_t *data, size_t len) {
    (void)self, (void)conn, (void)data, (void)len;
}
void bleio_packet_buffer_set_conn(bleio_packet_buffer_obj_t *self, struct bt_conn *conn) { (void)self, (void)conn; }
void bleio_packet_buffer_user_reset(void) {}
