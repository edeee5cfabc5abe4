// Which links the Bluetooth workflow's services serve: a link made by the workflow's own
// advertising (not one a program owns), encrypted, whose peer holds a stored bond.
#include <string.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"

namespace {

struct bond_match {
    const bt_addr_le_t *addr;
    bool found;
};

void match_bond(const struct bt_bond_info *info, void *data) {
    bond_match *m = static_cast<bond_match *>(data);
    if (bt_addr_le_eq(&info->addr, m->addr)) {
        m->found = true;
    }
}

}  // namespace

bool bleio_conn_is_workflow_bonded(struct bt_conn *conn) {
    if (conn == nullptr) {
        return false;
    }
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot == nullptr || slot->user_owned) {
        return false;
    }
    struct bt_conn_info info;
    if (bt_conn_get_info(conn, &info) != 0 || info.state != BT_CONN_STATE_CONNECTED ||
        bt_conn_get_security(conn) < BT_SECURITY_L2) {
        return false;
    }
    bond_match m = {bt_conn_get_dst(conn), false};
    bt_foreach_bond(0, match_bond, &m);
    return m.found;
}
