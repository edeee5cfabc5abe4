// The ATT server engine over the registered attribute arrays: every request is checked for length
// and handle range before use and answered with a response or an error response; commands and
// unknown commands are dropped. Runs on the receive work queue with the host lock held, so the
// attribute arrays cannot be unregistered while a request walks them.
#include <string.h>

#include "bt_internal.h"

namespace {

// Requests and responses pair up: an even request opcode is answered by the odd value after it, as
// 0x0a by 0x0b. Bit 0x40 marks a command, so OP_WRITE_CMD (0x52) is OP_WRITE_REQ (0x12) with that
// bit added. The default case of bt_att_recv sorts the opcodes it has no case for by these two
// bits.
enum : uint8_t {
    OP_ERROR_RSP = 0x01,
    OP_MTU_REQ = 0x02,
    OP_MTU_RSP = 0x03,
    OP_FIND_INFO_REQ = 0x04,
    OP_FIND_INFO_RSP = 0x05,
    OP_FIND_TYPE_REQ = 0x06,
    OP_FIND_TYPE_RSP = 0x07,
    OP_READ_TYPE_REQ = 0x08,
    OP_READ_TYPE_RSP = 0x09,
    OP_READ_REQ = 0x0a,
    OP_READ_RSP = 0x0b,
    OP_READ_BLOB_REQ = 0x0c,
    OP_READ_BLOB_RSP = 0x0d,
    OP_READ_GROUP_REQ = 0x10,
    OP_READ_GROUP_RSP = 0x11,
    OP_WRITE_REQ = 0x12,
    OP_WRITE_RSP = 0x13,
    OP_CONFIRM = 0x1e,
    OP_WRITE_CMD = 0x52,
    OP_COMMAND_FLAG = 0x40,
};

// ATT fields travel low byte first, so the bytes 0x34 0x12 give 0x1234. Two bytes are read with no
// check, so callers must have tested the PDU length first.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Here req is the opcode being refused and handle the attribute at fault, or 0 when the failure
// belongs to no attribute, such as a PDU of the wrong length.
void error_rsp(struct bt_conn *conn, uint8_t req, uint16_t handle, uint8_t code) {
    uint8_t pdu[5] = {OP_ERROR_RSP, req, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), code};
    bt_att_send(conn, pdu, sizeof pdu);
}

// Calls f(service, attr) for each registered attribute with a handle in [start, end], in handle
// order, until f returns false.
template <typename F>
void each_attr(uint16_t start, uint16_t end, F f) {
    for (struct bt_gatt_service *s = bt_host.services; s != nullptr; s = s->next) {
        for (size_t i = 0; i < s->attr_count; i++) {
            struct bt_gatt_attr *a = &s->attrs[i];
            // The range test comes before f in the chain, so f sees matching attributes only, and
            // its false ends the walk over all services, not just the current one.
            if (a->handle >= start && a->handle <= end && !f(s, a)) {
                return;
            }
        }
    }
}

struct bt_gatt_attr *find_attr(uint16_t handle) {
    struct bt_gatt_attr *found = nullptr;
    // Handle 0 is reserved in ATT and names no attribute, so it is refused even if an attribute
    // without an assigned handle is in the arrays.
    if (handle == 0) {
        return nullptr;
    }
    // A range of one handle visits at most the wanted attribute; returning false stops the walk at
    // the first match.
    each_attr(handle, handle, [&](struct bt_gatt_service *, struct bt_gatt_attr *a) {
        found = a;
        return false;
    });
    return found;
}

// 0, or the ATT error that the link's security and the permissions give.
uint8_t check_perm(const struct bt_conn *conn, const struct bt_gatt_attr *a, bool write) {
    // The three masks hold the bits of the chosen direction: open access, access over an encrypted
    // link, and access over an authenticated one.
    uint16_t plain = write ? BT_GATT_PERM_WRITE : BT_GATT_PERM_READ;
    uint16_t enc = write ? BT_GATT_PERM_WRITE_ENCRYPT : BT_GATT_PERM_READ_ENCRYPT;
    uint16_t authen = write ? (BT_GATT_PERM_WRITE_AUTHEN | BT_GATT_PERM_WRITE_LESC)
                            : (BT_GATT_PERM_READ_AUTHEN | BT_GATT_PERM_READ_LESC);
    // One bit of the direction is enough to make the attribute accessible at all, but it also
    // needs a callback. This test guards the calls through a->read and a->write in read_value and
    // write_req, so it must stay ahead of them.
    if (!(a->perm & (plain | enc | authen)) || (write ? a->write == nullptr : a->read == nullptr)) {
        return write ? BT_ATT_ERR_WRITE_NOT_PERMITTED : BT_ATT_ERR_READ_NOT_PERMITTED;
    }
    // The strictest demand is tested first and a plain bit doesn't lift it: an attribute with both
    // the plain and the encrypted read bit still gives an encryption error at level 1 and is
    // readable from level 2.
    if ((a->perm & authen) && conn->security < 3) {
        return BT_ATT_ERR_AUTHENTICATION;  // this host never reaches an authenticated link
    }
    if ((a->perm & enc) && conn->security < 2) {
        return BT_ATT_ERR_INSUFFICIENT_ENCRYPTION;
    }
    return 0;
}

// Reads an attribute's value into out (room bytes); a negative ATT error on failure.
ssize_t read_value(struct bt_conn *conn, const struct bt_gatt_attr *a, uint8_t *out, uint16_t room, uint16_t offset) {
    uint8_t err = check_perm(conn, a, false);
    if (err != 0) {
        // ATT errors are positive codes; the sign is flipped so that one return value can carry
        // either a length (0 or more) or an error. Callers negate it again before sending.
        return -err;
    }
    ssize_t n = a->read(conn, a, out, room, offset);
    // A callback that reports more bytes than it had room for must not reach the senders, which
    // would use the count as a length past the end of their buffer. Negative errors pass this test
    // unchanged.
    if (n > room) {
        n = BT_GATT_ERR(BT_ATT_ERR_UNLIKELY);
    }
    return n;
}

// The handle range of a request of at least min_len bytes (exactly min_len when exact); false,
// with the error response sent, when the PDU or the range is invalid.
bool parse_range(struct bt_conn *conn, const uint8_t *p, size_t len, size_t min_len, bool exact, uint16_t *start,
                 uint16_t *end) {
    // The length is settled before the handles are read from bytes 1 to 4, so min_len must be at
    // least 5. Callers pass 5 for a bare range and 7 when a type follows it.
    if (len < min_len || (exact && len != min_len)) {
        error_rsp(conn, p[0], 0, BT_ATT_ERR_INVALID_PDU);
        return false;
    }
    *start = get16(p + 1);
    *end = get16(p + 3);
    // The start handle goes back in the error: a range of 9 to 4 is refused with handle 9.
    if (*start == 0 || *start > *end) {
        error_rsp(conn, p[0], *start, BT_ATT_ERR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// The response when it holds anything past its header, else the error response.
void answer(struct bt_conn *conn, uint8_t op, uint16_t handle, const uint8_t *rsp, size_t n, size_t header,
            uint8_t err) {
    // n counts the header too, so n equal to header means the walk added no entry. ATT has no
    // empty list response, hence the error.
    if (n == header) {
        error_rsp(conn, op, handle, err);
    } else {
        bt_att_send(conn, rsp, n);
    }
}

void mtu_req(struct bt_conn *conn, const uint8_t *p, size_t len) {
    if (len != 3) {
        error_rsp(conn, p[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t client = get16(p + 1);
    uint16_t mtu = client < BT_ATT_MTU_MAX ? client : BT_ATT_MTU_MAX;
    // 23 is the smallest MTU that ATT allows, so a client offering 10 still gets 23. The upper
    // bound keeps conn->mtu within the response buffers, which hold BT_ATT_MTU_MAX bytes.
    conn->mtu = mtu < 23 ? 23 : mtu;
    // The response carries this host's own limit, not the agreed value; each side takes the
    // smaller of the two by itself.
    uint8_t rsp[3] = {OP_MTU_RSP, BT_ATT_MTU_MAX & 0xff, BT_ATT_MTU_MAX >> 8};
    bt_att_send(conn, rsp, 3);
}

void mtu_rsp(struct bt_conn *conn, const uint8_t *p, size_t len) {
    struct bt_gatt_exchange_params *params = conn->mtu_params;
    // Without an exchange started by this board the response is unsolicited and must not change
    // the MTU.
    if (params == nullptr) {
        return;
    }
    // Cleared before the callback runs, so the exchange already counts as finished there and a
    // second response finds nothing to complete.
    conn->mtu_params = nullptr;
    uint8_t err = 0;
    if (len == 3) {
        uint16_t server = get16(p + 1);
        uint16_t mtu = server < BT_ATT_MTU_MAX ? server : BT_ATT_MTU_MAX;
        conn->mtu = mtu < 23 ? 23 : mtu;
    } else {
        err = BT_ATT_ERR_INVALID_PDU;
    }
    params->func(conn, err, params);
}

void find_info(struct bt_conn *conn, const uint8_t *p, size_t len) {
    uint16_t start, end;
    if (!parse_range(conn, p, len, 5, true, &start, &end)) {
        return;
    }
    uint8_t rsp[BT_ATT_MTU_MAX];
    size_t n = 2;
    rsp[0] = OP_FIND_INFO_RSP;
    rsp[1] = 0;
    each_attr(start, end, [&](struct bt_gatt_service *, struct bt_gatt_attr *a) {
        // Format 1 stands for 2-byte UUIDs and 2 for 16-byte ones; with the 2-byte handle an entry
        // takes 4 or 18 bytes.
        uint8_t format = a->uuid->type == BT_UUID_TYPE_16 ? 1 : 2;
        size_t item = format == 1 ? 4 : 18;
        // One response holds one format, so the first UUID of the other size ends the list, and
        // the client asks again from the next handle. At MTU 23 five short entries fit (2 + 5 * 4
        // = 22), or one long entry (20).
        if ((rsp[1] != 0 && rsp[1] != format) || n + item > conn->mtu) {
            return false;
        }
        rsp[1] = format;
        put16(rsp + n, a->handle);
        bt_uuid_to_bytes(a->uuid, rsp + n + 2);
        n += item;
        return true;
    });
    answer(conn, p[0], start, rsp, n, 2, BT_ATT_ERR_ATTRIBUTE_NOT_FOUND);
}

void find_type(struct bt_conn *conn, const uint8_t *p, size_t len) {
    uint16_t start, end;
    if (!parse_range(conn, p, len, 7, false, &start, &end)) {
        return;
    }
    uint16_t type = get16(p + 5);
    uint8_t rsp[BT_ATT_MTU_MAX];
    size_t n = 1;
    rsp[0] = OP_FIND_TYPE_RSP;
    // Primary service is the one type searched for; another type leaves the list empty and gives
    // "attribute not found".
    if (type == BT_UUID_GATT_PRIMARY_VAL) {
        each_attr(start, end, [&](struct bt_gatt_service *s, struct bt_gatt_attr *a) {
            // A service is declared by the first attribute of its array, and the user_data of that
            // attribute points to the service UUID that is compared below.
            if (a != &s->attrs[0] || bt_uuid_16_value(a->uuid) != BT_UUID_GATT_PRIMARY_VAL) {
                return true;
            }
            uint8_t value[16];
            int vl = bt_uuid_to_bytes(static_cast<const struct bt_uuid *>(a->user_data), value);
            // The bytes after the 7-byte head are the wanted UUID. Comparing lengths first keeps
            // memcmp inside value: a 9-byte request can match a 2-byte UUID, a 23-byte one a
            // 16-byte UUID.
            if (static_cast<size_t>(vl) != len - 7 || memcmp(value, p + 7, len - 7) != 0) {
                return true;
            }
            if (n + 4 > conn->mtu) {
                return false;
            }
            put16(rsp + n, a->handle);
            // The group ends at the handle of the service's last attribute. The index can't fall
            // below 0, since a was found in this array and so attr_count is at least 1.
            put16(rsp + n + 2, s->attrs[s->attr_count - 1].handle);
            n += 4;
            return true;
        });
    }
    answer(conn, p[0], start, rsp, n, 1, BT_ATT_ERR_ATTRIBUTE_NOT_FOUND);
}

// A UUID record of either size.
union any_uuid {
    struct bt_uuid uuid;
    struct bt_uuid_16 u16;
    struct bt_uuid_128 u128;
};

// A 2- or 16-byte UUID from a request, as a host record.
bool uuid_from_pdu(const uint8_t *p, size_t n, any_uuid *out) {
    if (n == 2) {
        out->u16.uuid.type = BT_UUID_TYPE_16;
        out->u16.val = get16(p);
        return true;
    }
    if (n == 16) {
        out->u128.uuid.type = BT_UUID_TYPE_128;
        memcpy(out->u128.val, p, 16);
        return true;
    }
    return false;
}

// The range and the attribute type (2 or 16 bytes) of a read-by-type or read-by-group request.
bool parse_typed_range(struct bt_conn *conn, const uint8_t *p, size_t len, any_uuid *uuid, uint16_t *start,
                       uint16_t *end) {
    // A request under 5 bytes skips this test, because len - 5 would wrap, and is refused by
    // parse_range instead. What passes both is 7 or 21 bytes long.
    if (len >= 5 && !uuid_from_pdu(p + 5, len - 5, uuid)) {
        error_rsp(conn, p[0], 0, BT_ATT_ERR_INVALID_PDU);
        return false;
    }
    return parse_range(conn, p, len, 7, false, start, end);
}

void read_type(struct bt_conn *conn, const uint8_t *p, size_t len) {
    any_uuid uuid;
    uint16_t start, end;
    if (!parse_typed_range(conn, p, len, &uuid, &start, &end)) {
        return;
    }
    uint8_t rsp[BT_ATT_MTU_MAX];
    size_t n = 2;
    rsp[0] = OP_READ_TYPE_RSP;
    rsp[1] = 0;
    uint16_t err_handle = 0;
    uint8_t err = BT_ATT_ERR_ATTRIBUTE_NOT_FOUND;
    each_attr(start, end, [&](struct bt_gatt_service *, struct bt_gatt_attr *a) {
        if (bt_uuid_cmp(a->uuid, &uuid.uuid) != 0) {
            return true;
        }
        if (n + 2 >= conn->mtu) {
            return false;  // no room for another entry
        }
        // Each entry needs 2 bytes for its handle: at MTU 23 the first value gets 23 - 2 - 2 = 19
        // bytes. The cap of 253 keeps the entry length, value plus 2, within the single byte
        // rsp[1].
        size_t room = conn->mtu - n - 2;
        if (room > 253) {
            room = 253;
        }
        ssize_t vl = read_value(conn, a, rsp + n + 2, static_cast<uint16_t>(room), 0);
        if (vl < 0) {
            // An error counts only for the first match. Once entries are collected they are sent
            // as they are, and the client meets the error when it asks again from that handle.
            if (n == 2) {
                err = static_cast<uint8_t>(-vl);
                err_handle = a->handle;
            }
            return false;
        }
        // All entries share the one length in rsp[1]. After a first value of 8 bytes (length 10),
        // a value of 3 bytes would make 5 and ends the list.
        if (rsp[1] != 0 && static_cast<size_t>(vl) + 2 != rsp[1]) {
            return false;
        }
        rsp[1] = static_cast<uint8_t>(vl + 2);
        put16(rsp + n, a->handle);
        n += static_cast<size_t>(vl) + 2;
        return true;
    });
    answer(conn, p[0], err_handle != 0 ? err_handle : start, rsp, n, 2, err);
}

void read_group(struct bt_conn *conn, const uint8_t *p, size_t len) {
    any_uuid uuid;
    uint16_t start, end;
    if (!parse_typed_range(conn, p, len, &uuid, &start, &end)) {
        return;
    }
    // Only service declarations have a group end handle, so other types are refused before the
    // walk.
    if (bt_uuid_cmp(&uuid.uuid, BT_UUID_GATT_PRIMARY) != 0 && bt_uuid_cmp(&uuid.uuid, BT_UUID_GATT_SECONDARY) != 0) {
        error_rsp(conn, p[0], start, BT_ATT_ERR_UNSUPPORTED_GROUP_TYPE);
        return;
    }
    uint8_t rsp[BT_ATT_MTU_MAX];
    size_t n = 2;
    rsp[0] = OP_READ_GROUP_RSP;
    rsp[1] = 0;
    each_attr(start, end, [&](struct bt_gatt_service *s, struct bt_gatt_attr *a) {
        if (a != &s->attrs[0] || bt_uuid_cmp(a->uuid, &uuid.uuid) != 0) {
            return true;
        }
        uint8_t value[16];
        int vl = bt_uuid_to_bytes(static_cast<const struct bt_uuid *>(a->user_data), value);
        // An entry is start handle, end handle and UUID: 6 bytes for a short UUID and 20 for a
        // long one. At MTU 23 that gives three short entries (2 + 3 * 6 = 20) or one long entry
        // (22).
        size_t item = 4u + static_cast<size_t>(vl);
        if ((rsp[1] != 0 && rsp[1] != item) || n + item > conn->mtu) {
            return false;
        }
        rsp[1] = static_cast<uint8_t>(item);
        put16(rsp + n, a->handle);
        put16(rsp + n + 2, s->attrs[s->attr_count - 1].handle);
        memcpy(rsp + n + 4, value, static_cast<size_t>(vl));
        n += item;
        return true;
    });
    answer(conn, p[0], start, rsp, n, 2, BT_ATT_ERR_ATTRIBUTE_NOT_FOUND);
}

void read_req(struct bt_conn *conn, const uint8_t *p, size_t len) {
    // The two reads differ in the 2-byte offset, which makes a blob request 5 bytes long. A plain
    // read starts at offset 0.
    bool blob = p[0] == OP_READ_BLOB_REQ;
    if (len != (blob ? 5u : 3u)) {
        error_rsp(conn, p[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t handle = get16(p + 1);
    uint16_t offset = blob ? get16(p + 3) : 0;
    struct bt_gatt_attr *a = find_attr(handle);
    if (a == nullptr) {
        error_rsp(conn, p[0], handle, BT_ATT_ERR_INVALID_HANDLE);
        return;
    }
    uint8_t rsp[BT_ATT_MTU_MAX];
    rsp[0] = blob ? OP_READ_BLOB_RSP : OP_READ_RSP;
    ssize_t n = read_value(conn, a, rsp + 1, static_cast<uint16_t>(conn->mtu - 1), offset);
    if (n < 0) {
        error_rsp(conn, p[0], handle, static_cast<uint8_t>(-n));
    } else {
        // An empty value is a valid answer and goes out as the opcode alone.
        bt_att_send(conn, rsp, 1 + static_cast<size_t>(n));
    }
}

void write_req(struct bt_conn *conn, const uint8_t *p, size_t len) {
    bool cmd = p[0] == OP_WRITE_CMD;
    // The lower bound comes first so that len - 3 can't wrap. At MTU 23 at most 20 bytes of value
    // are accepted, and a command that fails the test is dropped in silence.
    if (len < 3 || len - 3 > static_cast<size_t>(conn->mtu - 3)) {
        if (!cmd) {
            error_rsp(conn, p[0], 0, BT_ATT_ERR_INVALID_PDU);
        }
        return;
    }
    uint16_t handle = get16(p + 1);
    struct bt_gatt_attr *a = find_attr(handle);
    uint8_t err = a == nullptr ? BT_ATT_ERR_INVALID_HANDLE : check_perm(conn, a, true);
    if (err == 0) {
        // The write callback runs with the host lock held. Its offset is 0, since long writes
        // aren't offered, and a result of 0 or more counts as success.
        ssize_t r = a->write(conn, a, p + 3, static_cast<uint16_t>(len - 3), 0, cmd ? BT_GATT_WRITE_FLAG_CMD : 0);
        err = r < 0 ? static_cast<uint8_t>(-r) : 0;
    }
    if (cmd) {
        return;
    }
    if (err != 0) {
        error_rsp(conn, p[0], handle, err);
    } else {
        uint8_t rsp = OP_WRITE_RSP;
        bt_att_send(conn, &rsp, 1);
    }
}

}  // namespace

void bt_att_send(struct bt_conn *conn, const uint8_t *pdu, size_t len) {
    zn_radio_send(conn->peer, ZN_RADIO_ATT, pdu, len, nullptr, 0);
}

void bt_att_conn_reset(struct bt_conn *conn) {
    // The MTU exchange ends with the link, so its parameters must not be found by the next link in
    // this slot.
    conn->mtu_params = nullptr;
    bt_att_rsp_func_t func = conn->client_func;
    // Cleared before the call, so the request can't be ended twice if the callback comes back to
    // this connection. A null PDU of length 0 tells the callback that no response will come.
    conn->client_func = nullptr;
    if (func != nullptr) {
        func(conn, nullptr, 0, conn->client_data);  // the link dropped: the waiting request ends
    }
}

void bt_att_recv(struct bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len == 0 || len > BT_ATT_MTU_MAX) {
        return;  // nothing to answer, or longer than any MTU of this host
    }
    // Held until the request is answered, so the attribute callbacks and the client callbacks
    // reached from here run under it too.
    pthread_mutex_lock(&bt_lock);
    switch (pdu[0]) {
        case OP_MTU_REQ: mtu_req(conn, pdu, len); break;
        case OP_MTU_RSP: mtu_rsp(conn, pdu, len); break;
        case OP_FIND_INFO_REQ: find_info(conn, pdu, len); break;
        case OP_FIND_TYPE_REQ: find_type(conn, pdu, len); break;
        case OP_READ_TYPE_REQ: read_type(conn, pdu, len); break;
        case OP_READ_REQ:
        case OP_READ_BLOB_REQ: read_req(conn, pdu, len); break;
        case OP_READ_GROUP_REQ: read_group(conn, pdu, len); break;
        case OP_WRITE_REQ:
        case OP_WRITE_CMD: write_req(conn, pdu, len); break;
        // Nothing waits for a confirmation here, so it needs no action.
        case OP_CONFIRM:
            break;
        case OP_ERROR_RSP:
            bt_att_client_rsp(conn, pdu, len);
            break;
        case 0x1b:  // a notification of the peer's characteristic
        case 0x1d:  // an indication
            bt_att_client_notify(conn, pdu, len);
            break;
        default:
            // An odd opcode without the command bit is a response, such as 0x0b, and goes to the
            // client side. An even one, such as 0x16, is an unknown request and must be answered.
            // Opcodes with the command bit fall through both tests.
            if ((pdu[0] & 1) != 0 && !(pdu[0] & OP_COMMAND_FLAG)) {
                bt_att_client_rsp(conn, pdu, len);  // a response to the board's own request
            } else if (!(pdu[0] & OP_COMMAND_FLAG) && (pdu[0] & 1) == 0) {
                error_rsp(conn, pdu[0], 0, BT_ATT_ERR_NOT_SUPPORTED);
            }
            break;
    }
    pthread_mutex_unlock(&bt_lock);
}
