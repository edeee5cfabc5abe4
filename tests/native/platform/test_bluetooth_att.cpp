// The host layer's ATT engine against random and malformed PDUs: every attribute callback sees
// lengths and offsets inside what the attribute array and the link allow, and nothing crashes.
// The remote device is a radio slot without a socket, so the answers go nowhere.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/gatt.h>
#include <zn_radio.h>

#include <random>

// Hands a frame to the host layer as if the device in that radio slot had sent it; the tests drive
// the whole link through this call.
void bt_conn_peer_frame(int peer, uint8_t type, const uint8_t *data, size_t len);

namespace {

// The storage behind a test attribute: len is the current length, at most 8, and the counters show
// whether a request got as far as a callback.
struct Value {
    uint8_t bytes[8];
    uint16_t len;
    int reads, writes;
};

Value *value;  // on the C heap, so a lifetime fault shows up under a sanitizer
// Once false it stays false, so a single check after the loop covers every callback made during
// it.
bool bounds_ok = true;

// The requested length is checked before bt_gatt_attr_read cuts the copy to what the value holds,
// so an oversized request is noticed even when little is copied.
ssize_t read_value(struct bt_conn *conn, const struct bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    Value *v = static_cast<Value *>(attr->user_data);
    v->reads++;
    bounds_ok = bounds_ok && len <= BT_ATT_MTU_MAX;
    return bt_gatt_attr_read(conn, attr, buf, len, offset, v->bytes, v->len);
}

ssize_t write_value(struct bt_conn *conn, const struct bt_gatt_attr *attr, const void *buf, uint16_t len,
                    uint16_t offset, uint8_t flags) {
    (void)conn, (void)flags;
    Value *v = static_cast<Value *>(attr->user_data);
    v->writes++;
    // A write request spends 3 bytes on its opcode and handle, so the data can be at most the MTU
    // less 3. This test sends no long writes that would need an offset.
    bounds_ok = bounds_ok && offset == 0 && len <= BT_ATT_MTU_MAX - 3;
    // Both operands are promoted to int, so the sum cannot wrap at 16 bits. At offset 0, 8 bytes
    // fit and 9 are refused before anything is copied.
    if (offset + len > sizeof v->bytes) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    memcpy(v->bytes + offset, buf, len);
    v->len = static_cast<uint16_t>(offset + len);
    return len;
}

struct bt_uuid_16 svc_uuid = {{BT_UUID_TYPE_16}, 0x180f};
struct bt_uuid_128 chr_uuid = {{BT_UUID_TYPE_128}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
struct bt_gatt_chrc chrc = {&chr_uuid.uuid, 0, BT_GATT_CHRC_READ | BT_GATT_CHRC_WRITE | BT_GATT_CHRC_NOTIFY};
struct _bt_gatt_ccc ccc;
// Filled in by the test rather than here, because one entry needs the address of the heap value.
struct bt_gatt_attr attrs[4];
struct bt_gatt_service service = {attrs, 4, nullptr};

// Sends to slot 0 only; the list must not exceed the 16 bytes of the local buffer.
void send(uint8_t type, std::initializer_list<uint8_t> bytes) {
    uint8_t b[16];
    size_t n = 0;
    for (uint8_t x : bytes) b[n++] = x;
    bt_conn_peer_frame(0, type, b, n);
}

TEST(BluetoothAtt, RandomPdusNeverCrashAndCallbacksStayInBounds) {
    int e = bt_enable(nullptr);
    // The stack stays enabled between tests in one process, so whichever runs later gets
    // -EALREADY.
    ASSERT_TRUE(e == 0 || e == -EALREADY);
    value = static_cast<Value *>(calloc(1, sizeof(Value)));
    attrs[0] = {BT_UUID_GATT_PRIMARY, bt_gatt_attr_read_service, nullptr, &svc_uuid, 0, BT_GATT_PERM_READ};
    attrs[1] = {BT_UUID_GATT_CHRC, bt_gatt_attr_read_chrc, nullptr, &chrc, 0, BT_GATT_PERM_READ};
    attrs[2] = {&chr_uuid.uuid, read_value, write_value, value, 0, BT_GATT_PERM_READ | BT_GATT_PERM_WRITE};
    attrs[3] = {BT_UUID_GATT_CCC, bt_gatt_attr_read_ccc, bt_gatt_attr_write_ccc, &ccc, 0,
                BT_GATT_PERM_READ | BT_GATT_PERM_WRITE};
    ASSERT_EQ(bt_gatt_service_register(&service), 0);
    // The refused second registration must leave no trace: at the end one unregister succeeds and
    // the next finds nothing.
    EXPECT_EQ(bt_gatt_service_register(&service), -EALREADY);
    struct bt_data flags = {0x01, 1, reinterpret_cast<const uint8_t *>("\x06")};
    struct bt_le_adv_param param = {0, 0, 0, BT_LE_ADV_OPT_CONN, 48, 96, nullptr};
    ASSERT_EQ(bt_le_adv_start(&param, &flags, 1, nullptr, 0), 0);
    // The order matters: the device connects while connectable advertising runs, and ATT frames
    // reach the attributes only over a link.
    send(ZN_RADIO_HELLO, {1, 2, 3, 4, 5, 6, 0, 0});
    send(ZN_RADIO_CONNECT, {});
    send(ZN_RADIO_ATT, {0x02, 0xf7, 0x00});  // MTU 247
    std::mt19937 rng(23);
    uint8_t pdu[300];
    for (int i = 0; i < 200000; i++) {
        // Lengths run from 0 to 299, which takes in the empty PDU and ones longer than the MTU of
        // 247.
        size_t len = rng() % 300;
        for (size_t k = 0; k < len; k++) {
            pdu[k] = static_cast<uint8_t>(rng());
        }
        // Three in four non-empty PDUs get an opcode from the list so that they pass the dispatch
        // and exercise the handlers; the rest keep a random one.
        if (len > 0 && rng() % 4 != 0) {
            static const uint8_t ops[] = {0x02, 0x04, 0x06, 0x08, 0x0a, 0x0c, 0x10, 0x12, 0x52, 0x1e, 0x03};
            pdu[0] = ops[rng() % sizeof ops];
        }
        // Two random bytes would almost never name a registered handle. Half of the longer PDUs
        // therefore get little-endian values from 0 to 7 in bytes 1-2 and 3-4, the handle and, in
        // range requests, the end handle; 0 and reversed ranges occur too.
        if (len >= 5 && rng() % 2 == 0) {
            pdu[1] = static_cast<uint8_t>(rng() % 8);
            pdu[2] = 0;
            pdu[3] = static_cast<uint8_t>(rng() % 8);
            pdu[4] = 0;
        }
        bt_conn_peer_frame(0, ZN_RADIO_ATT, pdu, len);
    }
    EXPECT_TRUE(bounds_ok);
    // Without these two counts the bounds check could pass simply because no callback was ever
    // reached.
    EXPECT_GT(value->reads, 0);
    EXPECT_GT(value->writes, 0);
    EXPECT_LE(value->len, sizeof value->bytes);
    send(ZN_RADIO_DISCONNECT, {0x13});
    EXPECT_EQ(bt_gatt_service_unregister(&service), 0);
    EXPECT_EQ(bt_gatt_service_unregister(&service), -ENOENT);
    // The value is still allocated for the late request below, so a stray callback would show as a
    // changed count rather than as a use of freed memory.
    int reads = value->reads;
    send(ZN_RADIO_ATT, {0x0a, 0x06, 0x00});  // the link is gone and the service unregistered
    EXPECT_EQ(value->reads, reads);
    free(value);
}

// Advertising that admits only bonded identities (the private kind): an unknown device gets no
// link; a device that bonded in the pairing window does.
TEST(BluetoothAtt, FilteredAdvertisingAdmitsOnlyBondedIdentities) {
    int e = bt_enable(nullptr);
    ASSERT_TRUE(e == 0 || e == -EALREADY);
    // The service and its attributes are static because they stay registered with the host layer
    // while frames come in from several calls.
    static Value v;
    static struct bt_gatt_attr a[2];
    static struct bt_gatt_service svc = {a, 2, nullptr};
    a[0] = {BT_UUID_GATT_PRIMARY, bt_gatt_attr_read_service, nullptr, &svc_uuid, 0, BT_GATT_PERM_READ};
    a[1] = {&chr_uuid.uuid, read_value, nullptr, &v, 0, BT_GATT_PERM_READ};
    ASSERT_EQ(bt_gatt_service_register(&svc), 0);
    // Registration fills in the handle. One byte is enough only while handles stay below 256, as
    // the read request in the probe sends a zero high byte.
    uint8_t handle = static_cast<uint8_t>(a[1].handle);
    struct bt_data flags = {0x01, 1, reinterpret_cast<const uint8_t *>("\x06")};
    struct bt_le_adv_param open_adv = {0, 0, 0, BT_LE_ADV_OPT_CONN, 48, 96, nullptr};
    struct bt_le_adv_param private_adv = {0, 0, 0, BT_LE_ADV_OPT_CONN | BT_LE_ADV_OPT_FILTER_CONN, 48, 96, nullptr};
    // Finds out whether a link exists by sending a read request and seeing if the callback ran.
    // Each success raises the counter, hence the comparison with the value just before.
    auto linked = [&](int peer) {
        int before = v.reads;
        uint8_t read[3] = {0x0a, handle, 0};
        bt_conn_peer_frame(peer, ZN_RADIO_ATT, read, 3);
        return v.reads > before;
    };
    uint8_t hello[8] = {7, 7, 7, 7, 7, 0xc7, 1, 0};
    bt_conn_peer_frame(1, ZN_RADIO_HELLO, hello, 8);
    // Outside the window a pair request is refused: no bond.
    bt_le_pairing_window_set(false);
    ASSERT_EQ(bt_le_adv_start(&open_adv, &flags, 1, nullptr, 0), 0);
    bt_conn_peer_frame(1, ZN_RADIO_CONNECT, nullptr, 0);
    ASSERT_TRUE(linked(1));
    uint8_t bond = 1;
    bt_conn_peer_frame(1, ZN_RADIO_PAIR_REQ, &bond, 1);
    int bonds = 0;
    bt_foreach_bond(0, [](const struct bt_bond_info *, void *n) { ++*static_cast<int *>(n); }, &bonds);
    EXPECT_EQ(bonds, 0);
    uint8_t reason = 0x13;
    bt_conn_peer_frame(1, ZN_RADIO_DISCONNECT, &reason, 1);
    ASSERT_EQ(bt_le_adv_start(&private_adv, &flags, 1, nullptr, 0), 0);
    bt_conn_peer_frame(1, ZN_RADIO_CONNECT, nullptr, 0);
    // The probe worked in the open case with the same device and handle, so a failure here comes
    // from the filter.
    EXPECT_FALSE(linked(1));
    // In the window the device bonds; then private advertising lets it in.
    bt_le_adv_stop();
    bt_le_pairing_window_set(true);
    ASSERT_EQ(bt_le_adv_start(&open_adv, &flags, 1, nullptr, 0), 0);
    bt_conn_peer_frame(1, ZN_RADIO_CONNECT, nullptr, 0);
    ASSERT_TRUE(linked(1));
    bt_conn_peer_frame(1, ZN_RADIO_PAIR_REQ, &bond, 1);
    // The count goes on from the 0 checked earlier, so 1 means exactly one bond.
    bt_foreach_bond(0, [](const struct bt_bond_info *, void *n) { ++*static_cast<int *>(n); }, &bonds);
    EXPECT_EQ(bonds, 1);
    bt_conn_peer_frame(1, ZN_RADIO_DISCONNECT, &reason, 1);
    // Closing the window first means that the admission below can rest only on the stored bond.
    bt_le_pairing_window_set(false);
    ASSERT_EQ(bt_le_adv_start(&private_adv, &flags, 1, nullptr, 0), 0);
    bt_conn_peer_frame(1, ZN_RADIO_CONNECT, nullptr, 0);
    EXPECT_TRUE(linked(1));
    bt_conn_peer_frame(1, ZN_RADIO_DISCONNECT, &reason, 1);
    // Removes the bond, which would otherwise outlive this test in the shared host state.
    EXPECT_EQ(bt_unpair(0, nullptr), 0);
    EXPECT_EQ(bt_gatt_service_unregister(&svc), 0);
}

// A read-by-type response that fills the MTU exactly takes no further entry (there is no room
// left for one), whatever the next attribute holds.
TEST(BluetoothAtt, ReadByTypeStopsAtAFullResponse) {
    int e = bt_enable(nullptr);
    ASSERT_TRUE(e == 0 || e == -EALREADY);
    static Value v = {{1, 2, 3, 4, 5}, 5, 0, 0};
    static struct bt_uuid_16 same = {{BT_UUID_TYPE_16}, 0x2a55};
    static struct bt_gatt_attr a[6];
    static struct bt_gatt_service svc = {a, 6, nullptr};
    a[0] = {BT_UUID_GATT_PRIMARY, bt_gatt_attr_read_service, nullptr, &svc_uuid, 0, BT_GATT_PERM_READ};
    // Five attributes share one type and one value, so all of them match and only the space in the
    // response can end the list.
    for (int i = 1; i < 6; i++) {
        a[i] = {&same.uuid, read_value, nullptr, &v, 0, BT_GATT_PERM_READ};
    }
    ASSERT_EQ(bt_gatt_service_register(&svc), 0);
    struct bt_data flags = {0x01, 1, reinterpret_cast<const uint8_t *>("\x06")};
    struct bt_le_adv_param open_adv = {0, 0, 0, BT_LE_ADV_OPT_CONN, 48, 96, nullptr};
    ASSERT_EQ(bt_le_adv_start(&open_adv, &flags, 1, nullptr, 0), 0);
    uint8_t hello[8] = {9, 9, 9, 9, 9, 0xc9, 1, 0};
    bt_conn_peer_frame(2, ZN_RADIO_HELLO, hello, 8);
    bt_conn_peer_frame(2, ZN_RADIO_CONNECT, nullptr, 0);
    // MTU 23: a 2-byte header and three entries of 2 + 5 bytes fill it.
    uint8_t req[7] = {0x08, 0x01, 0x00, 0xff, 0xff, 0x55, 0x2a};
    bt_conn_peer_frame(2, ZN_RADIO_ATT, req, sizeof req);
    // All entries count into the same value: 2 + 3 * 7 = 23, and a fourth read would mean the
    // callback was called with no space left.
    EXPECT_EQ(v.reads, 3);
    uint8_t reason = 0x13;
    bt_conn_peer_frame(2, ZN_RADIO_DISCONNECT, &reason, 1);
    EXPECT_EQ(bt_gatt_service_unregister(&svc), 0);
}

TEST(BluetoothAtt, UuidCompareAcrossSizes) {
    struct bt_uuid_16 short_form = {{BT_UUID_TYPE_16}, 0x2800};
    // The 128-bit form of a 16-bit UUID is the Bluetooth base UUID with the short value inserted.
    // Bytes are stored lowest first, so 0x2800 appears as 0x00, 0x28 at indexes 12 and 13.
    struct bt_uuid_128 long_form = {{BT_UUID_TYPE_128},
                                    {0xfb, 0x34, 0x9b, 0x5f, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x28,
                                     0x00, 0x00}};
    EXPECT_EQ(bt_uuid_cmp(&short_form.uuid, &long_form.uuid), 0);
    EXPECT_EQ(bt_uuid_cmp(&short_form.uuid, BT_UUID_GATT_PRIMARY), 0);
    EXPECT_NE(bt_uuid_cmp(&short_form.uuid, BT_UUID_GATT_SECONDARY), 0);
}

}  // namespace
