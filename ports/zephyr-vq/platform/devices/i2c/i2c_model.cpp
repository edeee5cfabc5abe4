// Simulated I2C bus: register-file devices at 7-bit addresses, injectable bus faults and a trace
// of every message (test tooling of the host board).
//
// A register-file device holds up to 256 byte registers and a register pointer: the first byte
// written in a transaction sets the pointer, every further byte written stores at the pointer,
// every byte read comes from it, and the pointer moves on after each byte (wrapping at the
// device's size). A zero-length write is a probe: acknowledged when a device has the address.
//
// Trace entries: "MS:AA:w:FL:HEX" / "MS:AA:r:FL:HEX" per message (FL: 'r' restart, 's' stop, '-'
// none), "MS:AA:nak" when nothing acknowledged, "MS:AA:busy" / "MS:AA:notsup" for an injected
// fault.
#include "i2c_model.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <zephyr/kernel.h>

#include "../device_trace.h"

namespace {

// Answers I2C transfers in software, either from small register arrays or by handing them to an
// attached peer, and records them in a trace. A transfer checks for an injected fault first, then
// for a peer, then for a register device, and fails with -EIO when nothing has the address. The
// text commands create and remove register devices, read and change their contents, set the fault
// and show the trace. Transfers, peer changes and commands all hold the one bus mutex for their
// whole run.
constexpr int MAX_DEVICES = 8;

// The pointer stays below size, and size must not be 0 because the pointer is reduced modulo it.
// Size needs 16 bits since 256 is allowed; the pointer fits in 8.
struct RegFile {
    bool present;
    uint8_t addr;
    uint16_t size;
    uint8_t pointer;
    uint8_t regs[256];
};

enum Fault : uint8_t { FAULT_NONE, FAULT_BUSY, FAULT_NOTSUP };

struct Bus {
    pthread_mutex_t mx;
    RegFile dev[MAX_DEVICES];
    // Applies to transfers to any address and stays in force until the fault command changes it.
    Fault fault;
    zn_trace trace;
};

Bus bus = {PTHREAD_MUTEX_INITIALIZER, {}, FAULT_NONE, {}};

struct PeerSlot {
    bool present;
    uint16_t addr;
    zn_i2c_peer peer;
};
// Kept apart from the register devices, so one address can be in both tables; the peer then takes
// the transfer. Guarded by bus.mx like the rest.
PeerSlot peers[MAX_DEVICES];

PeerSlot *find_peer(uint16_t addr) {
    for (PeerSlot &p : peers) {
        if (p.present && p.addr == addr) {
            return &p;
        }
    }
    return nullptr;
}

// The caller must hold bus.mx, and the result is good only while it is held, since a detach or
// attach can reuse the slot.
RegFile *find(uint16_t addr) {
    for (RegFile &d : bus.dev) {
        if (d.present && d.addr == addr) {
            return &d;
        }
    }
    return nullptr;
}

uint32_t now_ms() { return static_cast<uint32_t>(k_uptime_get()); }

// Moves one message's bytes and traces it. The pointer lives in the device, so a read with no
// write before it carries on where the last transaction stopped.
void run_message(RegFile *d, i2c_msg *m, bool first_write) {
    const char *fl = (m->flags & I2C_MSG_RESTART) ? ((m->flags & I2C_MSG_STOP) ? "rs" : "r")
                                                  : ((m->flags & I2C_MSG_STOP) ? "s" : "-");
    bool read = (m->flags & I2C_MSG_RW_MASK) == I2C_MSG_READ;
    for (uint32_t i = 0; i < m->len; i++) {
        if (read) {
            m->buf[i] = d->regs[d->pointer];
            d->pointer = static_cast<uint8_t>((d->pointer + 1u) % d->size);
        } else if (first_write && i == 0) {
            // The register number wraps at the device's size. With 16 registers, writing 0e aa bb
            // cc sets the pointer to 14, stores aa in 14, bb in 15 and cc in 0, and leaves the
            // pointer at 1.
            d->pointer = static_cast<uint8_t>(m->buf[0] % d->size);
        } else {
            d->regs[d->pointer] = m->buf[i];
            d->pointer = static_cast<uint8_t>((d->pointer + 1u) % d->size);
        }
    }
    // Traced after the loop, because a read's buffer holds the device's data only by then.
    zn_trace_add(&bus.trace, "%u:%02x:%c:%s:", now_ms(), d->addr, read ? 'r' : 'w', fl);
    zn_trace_hex(&bus.trace, m->buf, m->len);
}

}  // namespace

int zn_i2c_model_transfer(i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    pthread_mutex_lock(&bus.mx);
    int result = 0;
    RegFile *d = find(addr);
    PeerSlot *peer = find_peer(addr);
    if (bus.fault == FAULT_NONE && peer != nullptr) {
        zn_trace_add(&bus.trace, "%u:%02x:peer:%u", now_ms(), addr, num_msgs);
        // The peer runs with bus.mx held, so it must not call the transfer, attach or detach
        // functions here: the mutex is not recursive and the thread would block on itself.
        result = peer->peer.transfer(peer->peer.ctx, msgs, num_msgs);
    } else if (bus.fault != FAULT_NONE) {
        zn_trace_add(&bus.trace, "%u:%02x:%s", now_ms(), addr, bus.fault == FAULT_BUSY ? "busy" : "notsup");
        result = bus.fault == FAULT_BUSY ? -EBUSY : -ZN_I2C_ENOTSUP;
    } else if (d == nullptr) {
        zn_trace_add(&bus.trace, "%u:%02x:nak", now_ms(), addr);
        result = -EIO;
    } else {
        bool first_write = true;
        for (uint8_t i = 0; i < num_msgs; i++) {
            bool write = (msgs[i].flags & I2C_MSG_RW_MASK) == I2C_MSG_WRITE;
            // Only the first non-empty write of the transaction carries the register number.
            // Writes of 05 and then 11 as two messages store 11 in register 5; an empty write
            // before them does not count as the first.
            run_message(d, &msgs[i], write && first_write && msgs[i].len > 0);
            if (write && msgs[i].len > 0) {
                first_write = false;
            }
        }
    }
    pthread_mutex_unlock(&bus.mx);
    return result;
}

bool zn_i2c_model_attach_peer(uint16_t addr, const zn_i2c_peer *peer) {
    pthread_mutex_lock(&bus.mx);
    // An address that already has a peer is replaced in place, so it never holds two slots.
    // Otherwise the first free slot is used, and the result is false when there is none.
    PeerSlot *slot = find_peer(addr);
    for (int i = 0; slot == nullptr && i < MAX_DEVICES; i++) {
        if (!peers[i].present) {
            slot = &peers[i];
        }
    }
    if (slot != nullptr) {
        *slot = PeerSlot{true, addr, *peer};
    }
    pthread_mutex_unlock(&bus.mx);
    return slot != nullptr;
}

// Waits for a transfer in progress, so once this returns the peer is no longer being called. An
// address without a peer is ignored.
void zn_i2c_model_detach_peer(uint16_t addr) {
    pthread_mutex_lock(&bus.mx);
    PeerSlot *slot = find_peer(addr);
    if (slot != nullptr) {
        slot->present = false;
    }
    pthread_mutex_unlock(&bus.mx);
}

// ---- Test channel: "i2c ..." ----

namespace {

// Writes the error reply itself, so callers just return when it fails.
bool address_arg(const char *text, long *addr, zn_devchan_reply *reply) {
    if (!zn_devchan_number(text, 0, 0x7f, addr)) {
        zn_devchan_printf(reply, "error bad address");
        return false;
    }
    return true;
}

void cmd_attach(int argc, char **argv, zn_devchan_reply *reply) {
    long addr, size = 256;
    if (argc < 3 || !address_arg(argv[2], &addr, reply)) {
        if (argc < 3) {
            zn_devchan_printf(reply, "error usage: i2c attach ADDR [SIZE]");
        }
        return;
    }
    if (argc > 3 && !zn_devchan_number(argv[3], 1, 256, &size)) {
        zn_devchan_printf(reply, "error bad size");
        return;
    }
    // Attaching an address again reuses its slot, which keeps addresses unique among the register
    // devices. The clearing below then resets its registers and pointer to 0.
    RegFile *d = find(static_cast<uint16_t>(addr));
    for (int i = 0; d == nullptr && i < MAX_DEVICES; i++) {
        if (!bus.dev[i].present) {
            d = &bus.dev[i];
        }
    }
    if (d == nullptr) {
        zn_devchan_printf(reply, "error too many devices");
        return;
    }
    memset(d, 0, sizeof *d);
    d->present = true;
    d->addr = static_cast<uint8_t>(addr);
    d->size = static_cast<uint16_t>(size);
}

void cmd_detach(int argc, char **argv, zn_devchan_reply *reply) {
    long addr;
    if (argc < 3 || !address_arg(argv[2], &addr, reply)) {
        return;
    }
    RegFile *d = find(static_cast<uint16_t>(addr));
    if (d != nullptr) {
        d->present = false;
    }
}

// "i2c set ADDR REG HEX" / "i2c get ADDR REG N"
void cmd_regs(int argc, char **argv, zn_devchan_reply *reply) {
    long addr, reg, n;
    if (argc < 5 || !address_arg(argv[2], &addr, reply)) {
        if (argc < 5) {
            zn_devchan_printf(reply, "error usage: i2c set|get ADDR REG HEX|COUNT");
        }
        return;
    }
    RegFile *d = find(static_cast<uint16_t>(addr));
    // The null test must come first, as the register limit is taken from the device.
    if (d == nullptr || !zn_devchan_number(argv[3], 0, d->size - 1, &reg)) {
        zn_devchan_printf(reply, d == nullptr ? "error no device" : "error bad register");
        return;
    }
    uint8_t buf[256];
    if (strcmp(argv[1], "set") == 0) {
        // The room passed is what remains after the start register: size 16 and register 14 leave
        // 2 bytes. Decoding goes to a separate buffer, so bad data leaves the registers unchanged.
        n = zn_devchan_hex(argv[4], buf, static_cast<size_t>(d->size - reg));
        if (n < 0) {
            zn_devchan_printf(reply, "error bad data");
            return;
        }
        memcpy(d->regs + reg, buf, static_cast<size_t>(n));
        return;
    }
    // The count may not run past the last register, unlike a bus read, which wraps. Neither set
    // nor get moves the device's pointer.
    if (!zn_devchan_number(argv[4], 0, d->size - reg, &n)) {
        zn_devchan_printf(reply, "error bad count");
        return;
    }
    zn_devchan_printf(reply, "ok ");
    for (long i = 0; i < n; i++) {
        zn_devchan_printf(reply, "%02x", d->regs[reg + i]);
    }
}

void cmd_fault(int argc, char **argv, zn_devchan_reply *reply) {
    if (argc < 3) {
        zn_devchan_printf(reply, "error usage: i2c fault none|busy|notsup");
    } else if (strcmp(argv[2], "none") == 0) {
        bus.fault = FAULT_NONE;
    } else if (strcmp(argv[2], "busy") == 0) {
        bus.fault = FAULT_BUSY;
    } else if (strcmp(argv[2], "notsup") == 0) {
        bus.fault = FAULT_NOTSUP;
    } else {
        zn_devchan_printf(reply, "error unknown fault");
    }
}

void cmd_trace(int argc, char **argv, zn_devchan_reply *reply) {
    // The reply is written before the clearing, so "trace clear" still returns the entries it
    // removes.
    zn_trace_reply(&bus.trace, reply);
    if (argc > 2 && strcmp(argv[2], "clear") == 0) {
        zn_trace_clear(&bus.trace);
    }
}

void cmd_list(int argc, char **argv, zn_devchan_reply *reply) {
    zn_devchan_printf(reply, "ok");
    // Lists register devices only; attached peers are not shown.
    for (const RegFile &d : bus.dev) {
        if (d.present) {
            zn_devchan_printf(reply, " %02x", d.addr);
        }
    }
}

struct Sub {
    const char *word;
    void (*fn)(int, char **, zn_devchan_reply *);
};

// "set" and "get" share one handler, which looks at argv[1] again to tell them apart.
constexpr Sub subs[] = {
    {"attach", cmd_attach}, {"detach", cmd_detach}, {"set", cmd_regs}, {"get", cmd_regs},
    {"fault", cmd_fault},   {"trace", cmd_trace},   {"list", cmd_list},
};

}  // namespace

void i2c_devchan(int argc, char **argv, zn_devchan_reply *reply) {
    for (const Sub &s : subs) {
        if (argc > 1 && strcmp(argv[1], s.word) == 0) {
            // Taken here once for every command, so the handlers use the bus directly and must not
            // lock it or call the public functions.
            pthread_mutex_lock(&bus.mx);
            s.fn(argc, argv, reply);
            pthread_mutex_unlock(&bus.mx);
            return;
        }
    }
    zn_devchan_printf(reply, "error usage: i2c attach|detach|set|get|fault|trace|list");
}
