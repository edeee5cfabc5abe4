// Host core: enable, the receive work queue, identity, name, advertising, the vendor transmit-power
// command, bonds and the settings file that keeps the identity and the bonds.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zephyr/bluetooth/hci.h>
#include <zephyr/random/random.h>
#include <zephyr/settings/settings.h>

#include "bt_internal.h"

struct bt_host bt_host;
// Recursive because holders call functions that lock it again: bt_enable registers the built-in
// service while holding it.
pthread_mutex_t bt_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
struct k_work_q bt_rx_q;
const bt_addr_le_t bt_addr_le_any = {0, {{0, 0, 0, 0, 0, 0}}};

namespace {

struct k_work rx_work;
struct net_buf hci_buf;
// The last frame built is kept, so that bt_adv_report_to can repeat it to a device that starts
// scanning later. A length of 0 means none has been built yet.
uint8_t adv_frame[ZN_RADIO_FRAME_MAX];
size_t adv_frame_len;

void rx_work_handler(struct k_work *work) {
    (void)work;
    static uint8_t data[ZN_RADIO_FRAME_MAX];
    int peer;
    uint8_t type;
    size_t len;
    // Drains everything waiting, so one submission is enough for several frames that arrived
    // before the work ran.
    while (zn_radio_rx_pop(&peer, &type, data, &len)) {
        bt_conn_peer_frame(peer, type, data, len);
    }
}

void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Advertising elements as they go on air: [length][type][data] each.
size_t pack_elements(uint8_t *out, size_t room, const struct bt_data *ad, size_t n) {
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        // Each element costs two bytes beyond its data. In a room of 31, one data byte takes 3,
        // and a further element with 28 would reach 33, so the whole call fails with SIZE_MAX.
        if (len + 2u + ad[i].data_len > room) {
            return SIZE_MAX;
        }
        // The length byte counts the type and the data but not itself, hence the plus one.
        out[len++] = static_cast<uint8_t>(ad[i].data_len + 1);
        out[len++] = ad[i].type;
        memcpy(out + len, ad[i].data, ad[i].data_len);
        len += ad[i].data_len;
    }
    return len;
}

// The advertising-state frame seen by every remote device (the controller's air traffic).
void build_adv_frame(bool on, const struct bt_le_adv_param *param, int8_t power, const uint8_t *ad, size_t ad_len,
                     const uint8_t *sd, size_t sd_len) {
    // Bytes 0 to 17 are fixed: state, options, both intervals, power, address, address type and
    // the advertising length. The data follows, then the scan response length and its data. With 3
    // bytes of advertising data and no scan response, the data is at 18 to 20, the second length
    // at 21, and the frame has 22 bytes.
    uint8_t *f = adv_frame;
    f[0] = on;
    uint32_t opt = param != nullptr ? param->options : 0;
    for (int i = 0; i < 4; i++) {
        f[1 + i] = static_cast<uint8_t>(opt >> (8 * i));
    }
    put16(f + 5, param != nullptr ? param->interval_min : 0);
    put16(f + 7, param != nullptr ? param->interval_max : 0);
    f[9] = static_cast<uint8_t>(power);
    memcpy(f + 10, bt_host.identity.a.val, 6);
    f[16] = bt_host.identity.type;
    f[17] = static_cast<uint8_t>(ad_len);
    if (ad_len > 0) {
        memcpy(f + 18, ad, ad_len);
    }
    f[18 + ad_len] = static_cast<uint8_t>(sd_len);
    if (sd_len > 0) {
        memcpy(f + 19 + ad_len, sd, sd_len);
    }
    adv_frame_len = 19 + ad_len + sd_len;
}

// Read when advertising starts, so a new level shows in the frame of the next start, not in the
// one already on air.
int8_t tx_power;

void random_identity(bt_addr_le_t *addr) {
    sys_rand_get(addr->a.val, 6);
    addr->a.val[5] |= 0xC0;  // random static: the two top bits set
    addr->type = BT_ADDR_LE_RANDOM;
}

// ---- Settings file: "ZNBT" 1, identity (7 bytes), bond count, bonds (7 + 16 bytes each), then
// the count of stored client configurations and each (7 + 2 + 2 bytes) ----

constexpr size_t SETTINGS_MAX = 14 + BT_MAX_BONDS * 23 + 1 + BT_MAX_STORED_CCC * 11;

// Checks the whole file before touching bt_host, so a missing, cut or malformed file leaves the
// state as it was.
bool read_settings(void) {
    const char *path = zn_host_bt_settings_path();
    if (path == nullptr) {
        return false;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One byte more than the largest valid file, so that a longer one reads as too long and fails
    // the exact length check below.
    uint8_t buf[SETTINGS_MAX + 1];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n < 15 || memcmp(buf, "ZNBT\x01", 5) != 0 || buf[13] > BT_MAX_BONDS) {
        return false;
    }
    // The second count sits right behind the bonds: with 2 bonds at 14 + 46 = 60, and with 1
    // stored configuration the file must have exactly 72 bytes. The length is tested before that
    // count is read.
    size_t ccc_at = 14 + buf[13] * 23u;
    if (static_cast<size_t>(n) < ccc_at + 1 || buf[ccc_at] > BT_MAX_STORED_CCC ||
        static_cast<size_t>(n) != ccc_at + 1 + buf[ccc_at] * 11u) {
        return false;
    }
    bt_host.identity.type = buf[5];
    memcpy(bt_host.identity.a.val, buf + 6, 6);
    bt_host.identity_set = true;
    for (int i = 0; i < buf[13]; i++) {
        const uint8_t *b = buf + 14 + i * 23;
        struct bt_bond *bond = &bt_host.bonds[i];
        bond->used = true;
        bond->addr.type = b[0];
        memcpy(bond->addr.a.val, b + 1, 6);
        memcpy(bond->key, b + 7, 16);
    }
    for (int i = 0; i < buf[ccc_at]; i++) {
        const uint8_t *b = buf + ccc_at + 1 + i * 11;
        struct bt_stored_ccc *c = &bt_host.stored_ccc[i];
        c->used = true;
        c->peer.type = b[0];
        memcpy(c->peer.a.val, b + 1, 6);
        c->handle = static_cast<uint16_t>(b[7] | b[8] << 8);
        c->value = static_cast<uint16_t>(b[9] | b[10] << 8);
    }
    return true;
}

}  // namespace

// Written whole to a new file of mode 0600, then renamed over the old one. Keys are never logged.
void bt_settings_save(void) {
    // Nothing is written before an identity exists. Reads the tables without locking, so callers
    // hold bt_lock.
    const char *path = zn_host_bt_settings_path();
    if (path == nullptr || !bt_host.identity_set) {
        return;
    }
    uint8_t buf[SETTINGS_MAX];
    memcpy(buf, "ZNBT\x01", 5);
    buf[5] = bt_host.identity.type;
    memcpy(buf + 6, bt_host.identity.a.val, 6);
    size_t n = 14;
    uint8_t count = 0;
    // Only used slots are written, one after another, so gaps in the table vanish and a bond may
    // come back in a different slot after loading.
    for (const struct bt_bond &bond : bt_host.bonds) {
        if (!bond.used) {
            continue;
        }
        buf[n] = bond.addr.type;
        memcpy(buf + n + 1, bond.addr.a.val, 6);
        memcpy(buf + n + 7, bond.key, 16);
        n += 23;
        count++;
    }
    buf[13] = count;
    // The place of the second count is reserved here and filled in once the entries have been
    // counted.
    size_t ccc_at = n++;
    count = 0;
    for (const struct bt_stored_ccc &c : bt_host.stored_ccc) {
        if (!c.used) {
            continue;
        }
        buf[n] = c.peer.type;
        memcpy(buf + n + 1, c.peer.a.val, 6);
        put16(buf + n + 7, c.handle);
        put16(buf + n + 9, c.value);
        n += 11;
        count++;
    }
    buf[ccc_at] = count;
    char tmp[512];
    if (snprintf(tmp, sizeof tmp, "%s.new", path) >= static_cast<int>(sizeof tmp)) {
        return;
    }
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // The mode given to open applies only to a newly created file; this also covers a ".new" file
    // left over from an earlier run.
    fchmod(fd, 0600);
    bool ok = write(fd, buf, n) == static_cast<ssize_t>(n);
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file. On failure only the new file is removed and the old one stays in force.
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (ok) {
        rename(tmp, path);
    } else {
        unlink(tmp);
    }
}

// Returns a pointer into the bond table itself, which bt_unpair may clear, so use it under
// bt_lock. Null means there is no bond for that address.
struct bt_bond *bt_bond_find(const bt_addr_le_t *addr) {
    for (struct bt_bond &bond : bt_host.bonds) {
        if (bond.used && bt_addr_le_eq(&bond.addr, addr)) {
            return &bond;
        }
    }
    return nullptr;
}

void bt_gatt_register_builtin(void);

void bt_host_rx_ready(void) { k_work_submit_to_queue(&bt_rx_q, &rx_work); }

int settings_subsys_init(void) { return 0; }

// A missing file and a malformed one both give -ENOENT; the identity then stays unset, and
// bt_id_create can make one. After a successful load bt_id_create returns -EALREADY.
int settings_load(void) {
    pthread_mutex_lock(&bt_lock);
    bool ok = read_settings();
    pthread_mutex_unlock(&bt_lock);
    return ok ? 0 : -ENOENT;
}

// The receive work, link indices, credits and built-in service are set up before the radio starts,
// since frames may arrive from then on. The radio start and the callback run after bt_lock is
// released. A second call gets -EALREADY.
int bt_enable(bt_ready_cb_t cb) {
    pthread_mutex_lock(&bt_lock);
    if (bt_host.ready) {
        pthread_mutex_unlock(&bt_lock);
        return -EALREADY;
    }
    k_work_init(&rx_work, rx_work_handler);
    for (struct bt_conn &c : bt_host.conns) {
        c.index = static_cast<uint8_t>(&c - bt_host.conns);
    }
    for (uint16_t &c : bt_host.credits) {
        c = BT_CREDITS_UNLIMITED;
    }
    // Overwrites a name set earlier, so bt_set_name has to come after bt_enable.
    strcpy(bt_host.name, "Velvane");
    bt_gatt_register_builtin();
    bt_host.ready = true;
    pthread_mutex_unlock(&bt_lock);
    zn_radio_start();
    if (cb != nullptr) {
        cb(0);
    }
    return 0;
}

bool bt_is_ready(void) { return bt_host.ready; }

void bt_id_get(bt_addr_le_t *addrs, size_t *count) {
    pthread_mutex_lock(&bt_lock);
    // count carries the room in addrs on entry and the number of identities on return; with room 0
    // nothing is copied, but the number is still reported.
    size_t room = *count;
    *count = bt_host.identity_set ? 1 : 0;
    if (room > 0 && bt_host.identity_set) {
        addrs[0] = bt_host.identity;
    }
    pthread_mutex_unlock(&bt_lock);
}

int bt_id_create(bt_addr_le_t *addr, uint8_t *irk) {
    (void)irk;
    if (!bt_host.ready) {
        return -EAGAIN;
    }
    pthread_mutex_lock(&bt_lock);
    if (bt_host.identity_set) {
        pthread_mutex_unlock(&bt_lock);
        return -EALREADY;
    }
    // A null or all-zero address asks for a random one; another address is taken as given.
    if (addr != nullptr && !bt_addr_le_eq(addr, BT_ADDR_LE_ANY)) {
        bt_host.identity = *addr;
    } else {
        random_identity(&bt_host.identity);
    }
    bt_host.identity_set = true;
    // Saved at once, so the board keeps the same address after a restart.
    bt_settings_save();
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

int bt_set_name(const char *name) {
    size_t len = strlen(name);
    // The limit leaves out the terminator, which is copied along by the len + 1 below. A name that
    // is too long leaves the old one in place.
    if (len > BT_DEVICE_NAME_MAX) {
        return -ENOMEM;
    }
    pthread_mutex_lock(&bt_lock);
    memcpy(bt_host.name, name, len + 1);
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

// Points at the live buffer, so a later bt_set_name changes what the caller sees.
const char *bt_get_name(void) { return bt_host.name; }

int bt_le_adv_start(const struct bt_le_adv_param *param, const struct bt_data *ad, size_t ad_len,
                    const struct bt_data *sd, size_t sd_len) {
    if (!bt_host.ready) {
        return -EAGAIN;
    }
    // Intervals count in units of 0.625 ms, so the range is 20 ms (0x20) to 10.24 s (0x4000).
    if (param == nullptr || param->interval_min < 0x20 || param->interval_max < param->interval_min ||
        param->interval_max > 0x4000) {
        return -EINVAL;
    }
    uint8_t ad_bytes[31], sd_bytes[31];
    // Packed before the lock is taken and the state changed, so data that does not fit in 31 bytes
    // leaves advertising untouched.
    size_t adl = pack_elements(ad_bytes, sizeof ad_bytes, ad, ad_len);
    size_t sdl = pack_elements(sd_bytes, sizeof sd_bytes, sd, sd_len);
    if (adl == SIZE_MAX || sdl == SIZE_MAX) {
        return -EINVAL;
    }
    pthread_mutex_lock(&bt_lock);
    if (bt_host.advertising) {
        pthread_mutex_unlock(&bt_lock);
        return -EALREADY;
    }
    bt_host.advertising = true;
    bt_host.adv_options = param->options;
    build_adv_frame(true, param, tx_power, ad_bytes, adl, sd_bytes, sdl);
    zn_radio_broadcast(ZN_RADIO_ADV, adv_frame, adv_frame_len);
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

// Called with the lock held: advertising ends (stopped, or a connection took it).
void bt_adv_ended(void) {
    bt_host.advertising = false;
    // The off frame carries the identity, with options, intervals, power and both data lengths at
    // 0.
    build_adv_frame(false, nullptr, 0, nullptr, 0, nullptr, 0);
    zn_radio_broadcast(ZN_RADIO_ADV, adv_frame, adv_frame_len);
}

int bt_le_adv_stop(void) {
    pthread_mutex_lock(&bt_lock);
    if (bt_host.advertising) {
        bt_adv_ended();
    }
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

// A remote device asks for the advertising state (it scans).
void bt_adv_report_to(int peer) {
    pthread_mutex_lock(&bt_lock);
    // Before the first start there is no frame to repeat, so an off frame is built and the
    // scanning device still gets an answer.
    if (adv_frame_len == 0) {
        build_adv_frame(false, nullptr, 0, nullptr, 0, nullptr, 0);
    }
    zn_radio_send(peer, ZN_RADIO_ADV, adv_frame, adv_frame_len, nullptr, 0);
    pthread_mutex_unlock(&bt_lock);
}

// ---- HCI: the controller answers the vendor command that sets the transmit power ----

struct net_buf *bt_hci_cmd_alloc(k_timeout_t timeout) {
    (void)timeout;
    pthread_mutex_lock(&bt_lock);
    // There is a single command buffer: while it is in use the result is null at once, whatever
    // the timeout.
    struct net_buf *buf = hci_buf.used ? nullptr : &hci_buf;
    if (buf != nullptr) {
        buf->used = true;
        buf->data = buf->storage;
        buf->len = 0;
        buf->size = sizeof buf->storage;
    }
    pthread_mutex_unlock(&bt_lock);
    return buf;
}

void *net_buf_simple_add(struct net_buf *buf, size_t len) {
    // Running out of room panics instead of returning an error; otherwise the caller gets a
    // pointer to the new bytes and must fill them.
    if (buf->len + len > buf->size) {
        k_panic();
    }
    void *p = buf->data + buf->len;
    buf->len = static_cast<uint16_t>(buf->len + len);
    return p;
}

void *net_buf_add(struct net_buf *buf, size_t len) { return net_buf_simple_add(buf, len); }

// There is no count of references: a single call frees the buffer for the next command.
void net_buf_unref(struct net_buf *buf) {
    pthread_mutex_lock(&bt_lock);
    buf->used = false;
    pthread_mutex_unlock(&bt_lock);
}

int bt_hci_cmd_send_sync(uint16_t opcode, struct net_buf *buf, struct net_buf **rsp) {
    int err = 0;
    if (opcode == BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL && buf != nullptr && buf->len == 4) {
        int8_t p = static_cast<int8_t>(buf->data[3]);
        // The level is a signed byte: 20 becomes 8, and 0xD0, which is -48, becomes -40.
        tx_power = p < -40 ? -40 : (p > 8 ? 8 : p);  // the radio's range
        // The answer reuses the command's buffer, with the status followed by the level really
        // set, so the caller can see a clamped value.
        buf->len = 0;
        buf->data[0] = 0;  // status
        buf->data[1] = static_cast<uint8_t>(tx_power);
        buf->len = 2;
    } else {
        err = -EIO;
    }
    // On success with rsp given, the buffer passes to the caller, who must release it with
    // net_buf_unref. In the other cases it is released here and rsp is left unset.
    if (err == 0 && rsp != nullptr) {
        *rsp = buf;
    } else if (buf != nullptr) {
        net_buf_unref(buf);
    }
    return err;
}

// ---- Bonds ----

void bt_foreach_bond(uint8_t id, void (*func)(const struct bt_bond_info *info, void *user_data), void *user_data) {
    if (id != 0) {
        return;
    }
    // The addresses are copied under the lock and func is called after its release, so func may
    // itself change the bonds, for example through bt_unpair.
    struct bt_bond_info infos[BT_MAX_BONDS];
    size_t n = 0;
    pthread_mutex_lock(&bt_lock);
    for (const struct bt_bond &bond : bt_host.bonds) {
        if (bond.used) {
            infos[n++].addr = bond.addr;
        }
    }
    pthread_mutex_unlock(&bt_lock);
    for (size_t i = 0; i < n; i++) {
        func(&infos[i], user_data);
    }
}

// A null addr removes every bond. Bonds, stored configurations and the flags of connected links
// are cleared before the single save, so the file keeps no trace of the pair. An address without a
// bond also gives 0.
int bt_unpair(uint8_t id, const bt_addr_le_t *addr) {
    if (id != 0) {
        return -EINVAL;
    }
    pthread_mutex_lock(&bt_lock);
    for (struct bt_bond &bond : bt_host.bonds) {
        if (bond.used && (addr == nullptr || bt_addr_le_eq(&bond.addr, addr))) {
            bond = {};
        }
    }
    bt_gatt_ccc_forget_bond(addr);
    for (struct bt_conn &c : bt_host.conns) {
        if (c.refs > 0 && c.state == BT_CONN_STATE_CONNECTED && (addr == nullptr || bt_addr_le_eq(&c.dst, addr))) {
            // The link stays up but counts as unbonded: later configuration writes are not stored,
            // and bt_gatt_ccc_forget_link will clear its entries.
            c.bonded = false;
        }
    }
    bt_settings_save();
    pthread_mutex_unlock(&bt_lock);
    return 0;
}

void bt_le_pairing_window_set(bool open) { bt_host.pairing_window = open; }
bool bt_le_pairing_window_get(void) { return bt_host.pairing_window; }
