// Simulated SPI bus: the devices whose chip-select line is low see every byte clocked; MISO is
// the AND of their answers (0xFF, the pulled-up line, when none is selected). A loopback device
// answers each byte with the byte it receives. A trace records configuration changes, the chip
// selects and the bytes in both directions (test tooling of the host board).
//
// Trace entries: "MS:cfg:FREQ:OP" when the controller was reconfigured (OP in hex),
// "MS:cs:KIND@PIN=LEVEL,..." when the selection changed since the last transfer, and
// "MS:x:MOSI:MISO" (hex) for each transfer.
#include "spi_model.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <zephyr/kernel.h>

#include "../device_trace.h"

namespace {

constexpr int MAX_PEERS = 8;

// The peer is copied in, so a caller may build it in a local variable. The kind is kept as a bare
// pointer and must outlive the attachment; the callers here pass string literals.
struct Attached {
    zn_spi_peer peer;
    const char *kind;
    int port, line;
};

// Everything here is guarded by mx. The first count entries of dev are in use, without gaps.
// last_cs holds the text of the last selection traced; emptying it makes the next traced transfer
// record the selection again.
struct Bus {
    pthread_mutex_t mx;
    Attached dev[MAX_PEERS];
    int count;
    char last_cs[160];
    bool tracing;
    zn_trace trace;
};

Bus bus = {PTHREAD_MUTEX_INITIALIZER, {}, 0, "", true, {}};

// A device without a chip-select line reads as low, so it is selected in every transfer. A line
// the board does not have gives -1, which is not 0, so its device stays deselected.
int cs_level(const Attached &a) { return a.port == ZN_SPI_CS_NONE ? 0 : zn_spi_cs_level(a.port, a.line); }

// Builds the text for all devices and adds an entry only if it differs from the last one, for
// example "sd@P0_05=0,loopback@none=0". The caller holds the lock.
void trace_selection(uint32_t ms, const bool *selected) {
    char text[sizeof bus.last_cs];
    size_t at = 0;
    text[0] = 0;
    for (int i = 0; i < bus.count && at < sizeof text; i++) {
        const Attached &a = bus.dev[i];
        int n = a.port == ZN_SPI_CS_NONE
                    ? snprintf(text + at, sizeof text - at, "%s%s@none=0", i ? "," : "", a.kind)
                    : snprintf(text + at, sizeof text - at, "%s%s@P%d_%02d=%d", i ? "," : "", a.kind, a.port, a.line,
                               selected[i] ? 0 : 1);
        // snprintf returns the length it wanted, so a text that is cut off pushes at past the
        // buffer size and ends the loop before the next size is computed.
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (strcmp(text, bus.last_cs) != 0) {
        snprintf(bus.last_cs, sizeof bus.last_cs, "%s", text);
        zn_trace_add(&bus.trace, "%u:cs:%s", ms, text);
    }
}

// The loopback device: MISO follows MOSI.
void loopback_exchange(void *, const uint8_t *mosi, uint8_t *miso, size_t n, uint32_t) {
    for (size_t k = 0; k < n; k++) {
        miso[k] &= mosi[k];
    }
}
// The transfer calls idle_clocks without a null check, so a device that ignores deselected clocks
// still needs a function.
void no_idle(void *, size_t) {}
// Only the addresses matter, as distinct identities for attach and detach; the contents are not
// read.
char loopback_ctx[MAX_PEERS];

}  // namespace

bool zn_spi_model_attach(const zn_spi_peer *peer, const char *kind, int port, int line) {
    pthread_mutex_lock(&bus.mx);
    // A new device goes to the end; a known ctx reuses its slot, so replacing works even with all
    // 8 slots taken.
    int slot = bus.count;
    for (int i = 0; i < bus.count; i++) {
        if (bus.dev[i].peer.ctx == peer->ctx) {
            slot = i;
        }
    }
    bool ok = slot < MAX_PEERS;
    if (ok) {
        bus.dev[slot] = Attached{*peer, kind, port, line};
        if (slot == bus.count) {
            bus.count++;
        }
        bus.last_cs[0] = 0;
    }
    pthread_mutex_unlock(&bus.mx);
    return ok;
}

void zn_spi_model_detach(const void *ctx) {
    pthread_mutex_lock(&bus.mx);
    for (int i = 0; i < bus.count; i++) {
        if (bus.dev[i].peer.ctx == ctx) {
            // Closes the gap and keeps the order. For the last entry the length is 0 and nothing
            // moves.
            memmove(&bus.dev[i], &bus.dev[i + 1], sizeof(Attached) * static_cast<size_t>(bus.count - i - 1));
            bus.count--;
            bus.last_cs[0] = 0;
            break;
        }
    }
    pthread_mutex_unlock(&bus.mx);
}

void zn_spi_model_transfer(uint32_t frequency, uint16_t operation, bool reconfigured, const uint8_t *tx, uint8_t *rx,
                           size_t len) {
    static const uint8_t zeros[512] = {};
    uint8_t local[512];
    pthread_mutex_lock(&bus.mx);
    bool selected[MAX_PEERS];
    for (int i = 0; i < bus.count; i++) {
        // Chip selects are sampled once, before the first byte, and hold for the whole transfer
        // even when it is split into runs.
        selected[i] = cs_level(bus.dev[i]) == 0;
        if (!selected[i]) {
            bus.dev[i].peer.idle_clocks(bus.dev[i].peer.ctx, len);
        }
    }
    uint32_t ms = bus.tracing ? static_cast<uint32_t>(k_uptime_get()) : 0;
    if (bus.tracing) {
        if (reconfigured) {
            zn_trace_add(&bus.trace, "%u:cfg:%u:%x", ms, frequency, operation);
        }
        // The selection entry must come before the "x" entry is opened, because the hex bytes
        // below are appended to that one.
        trace_selection(ms, selected);
        zn_trace_add(&bus.trace, "%u:x:", ms);
    }
    // In runs of at most 512 bytes: MOSI (zeros when there is no transmit buffer) and MISO, which
    // starts high (pulled up) and is ANDed by every selected device.
    for (size_t at = 0; at < len;) {
        // A transfer of 1200 bytes goes in runs of 512, 512 and 176. Each run without a transmit
        // buffer starts again at the beginning of zeros, so n must not exceed its size.
        size_t n = len - at < sizeof local ? len - at : sizeof local;
        const uint8_t *out = tx != nullptr ? tx + at : zeros;
        uint8_t *in = rx != nullptr ? rx + at : local;
        memset(in, 0xFF, n);
        for (int i = 0; i < bus.count; i++) {
            if (selected[i]) {
                // The bus lock is held here and is not recursive, so a device must not attach,
                // detach or start a transfer from its callback.
                bus.dev[i].peer.exchange(bus.dev[i].peer.ctx, out, in, n, frequency);
            }
        }
        if (bus.tracing) {
            zn_trace_hex(&bus.trace, out, n);
        }
        at += n;
    }
    if (bus.tracing) {
        zn_trace_text(&bus.trace, ":");
        if (rx != nullptr) {
            zn_trace_hex(&bus.trace, rx, len);
        }
    }
    pthread_mutex_unlock(&bus.mx);
}

// ---- Test channel: "spi ..." ----

namespace {

bool cs_arg(const char *text, int *port, int *line) {
    if (strcmp(text, "none") == 0) {
        *port = ZN_SPI_CS_NONE;
        *line = 0;
        return true;
    }
    return zn_devchan_pin(text, port, line);
}

void cmd_attach(int argc, char **argv, zn_devchan_reply *reply) {
    int port, line;
    if (argc < 4 || strcmp(argv[2], "loopback") != 0 || !cs_arg(argv[3], &port, &line)) {
        zn_devchan_printf(reply, "error usage: spi attach loopback PIN|none");
        return;
    }
    // One loopback per chip-select line: its context is the slot of that line.
    int slot = port == ZN_SPI_CS_NONE ? 0 : (port * 32 + line) % MAX_PEERS;
    zn_spi_peer peer = {&loopback_ctx[slot], loopback_exchange, no_idle};
    if (!zn_spi_model_attach(&peer, "loopback", port, line)) {
        zn_devchan_printf(reply, "error bus full");
    }
}

void cmd_detach(int argc, char **argv, zn_devchan_reply *reply) {
    int port, line;
    if (argc < 3 || !cs_arg(argv[2], &port, &line)) {
        zn_devchan_printf(reply, "error usage: spi detach PIN|none");
        return;
    }
    // Looks up the ctx under the lock but releases it before detaching, since zn_spi_model_detach
    // takes the same lock. If several devices share the line, the last one in the table is chosen.
    pthread_mutex_lock(&bus.mx);
    const void *ctx = nullptr;
    for (int i = 0; i < bus.count; i++) {
        if (bus.dev[i].port == port && (port == ZN_SPI_CS_NONE || bus.dev[i].line == line)) {
            ctx = bus.dev[i].peer.ctx;
        }
    }
    pthread_mutex_unlock(&bus.mx);
    if (ctx == nullptr) {
        zn_devchan_printf(reply, "error no device");
        return;
    }
    zn_spi_model_detach(ctx);
}

void cmd_trace(int argc, char **argv, zn_devchan_reply *reply) {
    pthread_mutex_lock(&bus.mx);
    const char *arg = argc > 2 ? argv[2] : "";
    if (strcmp(arg, "off") == 0 || strcmp(arg, "on") == 0) {
        // The second letter tells "on" from "off".
        bus.tracing = arg[1] == 'n';
    } else {
        // Any other argument, or none, returns the trace; "clear" replies first and then empties
        // it, so no entries are lost unread.
        zn_trace_reply(&bus.trace, reply);
        if (strcmp(arg, "clear") == 0) {
            zn_trace_clear(&bus.trace);
            bus.last_cs[0] = 0;
        }
    }
    pthread_mutex_unlock(&bus.mx);
}

void cmd_list(int argc, char **argv, zn_devchan_reply *reply) {
    pthread_mutex_lock(&bus.mx);
    zn_devchan_printf(reply, "ok");
    for (int i = 0; i < bus.count; i++) {
        const Attached &a = bus.dev[i];
        if (a.port == ZN_SPI_CS_NONE) {
            zn_devchan_printf(reply, " %s@none", a.kind);
        } else {
            zn_devchan_printf(reply, " %s@P%d_%02d", a.kind, a.port, a.line);
        }
    }
    pthread_mutex_unlock(&bus.mx);
}

}  // namespace

void spi_devchan(int argc, char **argv, zn_devchan_reply *reply) {
    const char *sub = argc > 1 ? argv[1] : "";
    if (strcmp(sub, "attach") == 0) {
        cmd_attach(argc, argv, reply);
    } else if (strcmp(sub, "detach") == 0) {
        cmd_detach(argc, argv, reply);
    } else if (strcmp(sub, "trace") == 0) {
        cmd_trace(argc, argv, reply);
    } else if (strcmp(sub, "list") == 0) {
        cmd_list(argc, argv, reply);
    } else {
        zn_devchan_printf(reply, "error usage: spi attach|detach|trace|list");
    }
}
