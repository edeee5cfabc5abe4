// The simulated GPIO block (see gpio_model.h) and its test-channel verb "gpio".
#include "gpio_model.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>
#include <zn_board.h>
#include <zn_devchan.h>
#include <zn_host_irq.h>

#include "../../host_internal.h"

// Simulates ports of GPIO lines by keeping each line's configuration and the output latch, and
// computing levels from them on demand. Configuring, writing and outside drive follow one path:
// take the lock, make sure a baseline of levels exists, change the state, then let update_locked
// compare old and new to log chip activity and collect edges. The interrupt and the watchers are
// run only after the lock is dropped, so that they can call back into the model. The "gpio" text
// commands at the end work on the same state.
const uint8_t zn_gpio_line_count[ZN_GPIO_PORTS] = {7, 17, 11};

namespace {

struct Port {
    uint32_t flags[32];     // configuration of each line
    uint32_t latch;         // output latch
    uint32_t rising, falling;  // lines with that edge enabled
    uint32_t last;          // levels at the last evaluation
    uint32_t driving;       // lines the chip drives ...
    uint32_t driving_high;  // ... and those it drives high
    uint32_t pending;       // edges not yet handed to the driver
    bool raised;            // the interrupt is raised and its handler has not yet run
    bool seen;              // last is valid
};

// What the chip did to a line, with its uptime in milliseconds: '1', '0' or 'z' (stopped driving).
struct LogEntry {
    uint32_t ms;
    uint8_t port, line;
    char state;
};
constexpr uint32_t LOG_CAP = 512;

// Guards the ports, the log and the watcher table. Functions ending in _locked expect the caller
// to hold it, and it is not recursive, so they must not call the public functions.
pthread_mutex_t mx = PTHREAD_MUTEX_INITIALIZER;
Port ports[ZN_GPIO_PORTS];
LogEntry log_ring[LOG_CAP];
uint32_t log_count;

// One bit per existing line: 7 lines give 0x7f. The test for 32 is there because shifting a 32-bit
// value by 32 is undefined.
uint32_t line_mask(unsigned port) { return zn_gpio_line_count[port] >= 32 ? ~0u : (1u << zn_gpio_line_count[port]) - 1u; }

uint32_t external_driven(unsigned port) { return __atomic_load_n(&zn_board_shared_page()->gpio_driven[port], __ATOMIC_ACQUIRE); }
uint32_t external_high(unsigned port) { return __atomic_load_n(&zn_board_shared_page()->gpio_high[port], __ATOMIC_ACQUIRE); }

// Levels of every line of the port, from configuration, latch, outside drive and pulls.
uint32_t levels_locked(unsigned port) {
    const Port &p = ports[port];
    uint32_t driven = external_driven(port), high = external_high(port);
    uint32_t levels = 0;
    for (unsigned n = 0; n < zn_gpio_line_count[port]; n++) {
        uint32_t bit = 1u << n, f = p.flags[n];
        bool level;
        // A push-pull output reads back its own latch, even while the line is also driven from
        // outside.
        if ((f & GPIO_OUTPUT) && !(f & GPIO_SINGLE_ENDED)) {
            // Only open-drain outputs get this far. With the latch at 0 they pull the line low
            // whatever the outside does; with the latch at 1 they let go and the line is read like
            // an input.
            level = (p.latch & bit) != 0;
        } else if ((f & GPIO_OUTPUT) && !(p.latch & bit)) {
            level = false;
        } else if (driven & bit) {
            level = (high & bit) != 0;
        } else {
            level = (f & GPIO_PULL_UP) != 0;  // a pull-down or a floating line reads 0
        }
        levels |= level ? bit : 0;
    }
    return levels;
}

// What the chip drives on each line.
void chip_drive_locked(unsigned port, uint32_t *driving, uint32_t *high) {
    const Port &p = ports[port];
    *driving = *high = 0;
    for (unsigned n = 0; n < zn_gpio_line_count[port]; n++) {
        uint32_t bit = 1u << n, f = p.flags[n];
        // An open-drain line with its latch at 1 counts as not driven, so its bit stays clear in
        // both masks. This keeps high a subset of driving.
        if (!(f & GPIO_OUTPUT) || ((f & GPIO_SINGLE_ENDED) && (p.latch & bit))) {
            continue;
        }
        *driving |= bit;
        *high |= p.latch & bit;
    }
}

void log_locked(unsigned port, unsigned line, char state) {
    // The slot is the running count modulo the capacity, so entry 512 overwrites entry 0.
    // log_count itself is not wrapped at the capacity, which lets cmd_log work out where the
    // oldest surviving entry is.
    LogEntry &e = log_ring[log_count % LOG_CAP];
    e.ms = static_cast<uint32_t>(k_uptime_get());
    e.port = static_cast<uint8_t>(port);
    e.line = static_cast<uint8_t>(line);
    e.state = state;
    log_count++;
}

// Takes the baseline on first use of a port. It has to run before the caller changes anything:
// without it a line already held high from outside would look like a rising edge against the
// zeroed last, and if it ran after the change, that change would be missed.
void seen_locked(unsigned port) {
    Port &p = ports[port];
    if (!p.seen) {
        p.last = levels_locked(port);
        p.seen = true;
    }
}

void edges_isr(void *arg);

// Re-evaluates the port after a change: logs what the chip now drives differently and collects
// enabled edges; raises the interrupt when edges became pending.
bool update_locked(unsigned port) {
    Port &p = ports[port];
    uint32_t driving, high;
    chip_drive_locked(port, &driving, &high);
    // A line counts as changed when it starts or stops being driven or when its driven value
    // flips. An open-drain latch going from 0 to 1 clears the driving bit and is logged as 'z',
    // not '1'.
    uint32_t changed = (driving ^ p.driving) | (high ^ p.driving_high);
    for (unsigned n = 0; changed != 0 && n < 32; n++) {
        if (changed & (1u << n)) {
            log_locked(port, n, !(driving & (1u << n)) ? 'z' : (high & (1u << n)) ? '1' : '0');
        }
    }
    // The status LED is lit while its line is driven high.
    if (port == ZN_BOARD_LED_PORT && ((high ^ p.driving_high) & (1u << ZN_BOARD_LED_LINE))) {
        zn_board_led_log((high >> ZN_BOARD_LED_LINE) & 1u);
    }
    p.driving = driving;
    p.driving_high = high;
    uint32_t now = levels_locked(port);
    uint32_t flipped = now ^ p.last;
    uint32_t edges = (flipped & now & p.rising) | (flipped & ~now & p.falling);
    p.last = now;
    p.pending |= edges;
    // At most one interrupt per port is outstanding. Edges arriving before its handler runs are
    // merged into pending, so several edges on one line reach the driver as a single bit.
    bool raise = p.pending != 0 && !p.raised;
    p.raised = p.raised || raise;
    return raise;
}

// Raised outside the model's lock. When the interrupt thread's queue is full the interrupt is
// lost, as an overrun; the next edge raises it again.
void raise_edges(unsigned port, bool raise) {
    if (raise && !zn_host_irq_raise(edges_isr, &ports[port])) {
        // The pending bits are kept. Clearing raised is what lets a later update_locked try again;
        // if it stayed set, the port would raise no further interrupts.
        pthread_mutex_lock(&mx);
        ports[port].raised = false;
        pthread_mutex_unlock(&mx);
    }
}

void edges_isr(void *arg) {
    // The argument is the address of an element of ports, so the subtraction gives the port
    // number.
    unsigned port = static_cast<unsigned>(static_cast<Port *>(arg) - ports);
    pthread_mutex_lock(&mx);
    // Pending and raised are cleared together before the driver is called, so an edge that arrives
    // during the callback raises a new interrupt. Pins can be 0 here when the line was
    // reconfigured after the raise.
    uint32_t pins = ports[port].pending;
    ports[port].pending = 0;
    ports[port].raised = false;
    pthread_mutex_unlock(&mx);
    if (pins != 0) {
        zn_gpio_driver_edges(port, pins);
    }
}

bool valid(unsigned port, unsigned line) { return port < ZN_GPIO_PORTS && line < zn_gpio_line_count[port]; }

}  // namespace

int zn_gpio_model_configure(unsigned port, unsigned line, uint32_t flags) {
    if (!valid(port, line)) {
        return -EINVAL;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -EINVAL;
    }
    if ((flags & GPIO_OUTPUT_INIT_LOW) && (flags & GPIO_OUTPUT_INIT_HIGH)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&mx);
    seen_locked(port);
    Port &p = ports[port];
    uint32_t bit = 1u << line;
    // The latch is set before the new flags are evaluated, so a line becoming an output goes
    // straight to its initial level with no intermediate state logged. With neither flag the latch
    // keeps its earlier value.
    if (flags & GPIO_OUTPUT_INIT_HIGH) {
        p.latch |= bit;
    } else if (flags & GPIO_OUTPUT_INIT_LOW) {
        p.latch &= ~bit;
    }
    // Only the bits the model works with are stored. GPIO_OPEN_DRAIN includes GPIO_SINGLE_ENDED,
    // which the level and drive calculations test.
    p.flags[line] = flags & (GPIO_INPUT | GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP | GPIO_PULL_DOWN);
    bool raise = update_locked(port);
    pthread_mutex_unlock(&mx);
    raise_edges(port, raise);
    return 0;
}

int zn_gpio_model_interrupt(unsigned port, unsigned line, uint32_t flags) {
    if (!valid(port, line)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&mx);
    seen_locked(port);
    Port &p = ports[port];
    uint32_t bit = 1u << line;
    p.rising &= ~bit;
    p.falling &= ~bit;
    // An edge collected under the previous setting is dropped, so it is not delivered after the
    // line is disabled or reconfigured.
    p.pending &= ~bit;
    if ((flags & GPIO_INT_ENABLE) && !(flags & GPIO_INT_DISABLE)) {
        p.rising |= (flags & (GPIO_INT_EDGE_RISING & ~GPIO_INT_ENABLE)) ? bit : 0;
        p.falling |= (flags & (GPIO_INT_EDGE_FALLING & ~GPIO_INT_ENABLE)) ? bit : 0;
    }
    // Edges are counted from the levels at this moment, so a line that is already high does not
    // fire as soon as its rising edge is enabled.
    p.last = levels_locked(port);
    pthread_mutex_unlock(&mx);
    return 0;
}

// Leaves last alone, so reading a port never uses up an edge. A port out of range reads as 0.
uint32_t zn_gpio_model_read(unsigned port) {
    if (port >= ZN_GPIO_PORTS) {
        return 0;
    }
    pthread_mutex_lock(&mx);
    uint32_t v = levels_locked(port);
    pthread_mutex_unlock(&mx);
    return v;
}

namespace {

struct Watcher {
    unsigned port;
    zn_gpio_watch_fn fn;
    void *ctx;
};
constexpr int MAX_WATCHERS = 4;
Watcher watchers[MAX_WATCHERS];
int watcher_count;

}  // namespace

// Watchers cannot be removed, so fn and ctx must stay usable for as long as the port is written.
bool zn_gpio_model_watch(unsigned port, zn_gpio_watch_fn fn, void *ctx) {
    pthread_mutex_lock(&mx);
    bool ok = watcher_count < MAX_WATCHERS;
    if (ok) {
        watchers[watcher_count] = Watcher{port, fn, ctx};
        watcher_count = watcher_count + 1;
    }
    pthread_mutex_unlock(&mx);
    return ok;
}

void zn_gpio_model_write(unsigned port, uint32_t set, uint32_t clear) {
    if (port >= ZN_GPIO_PORTS) {
        return;
    }
    pthread_mutex_lock(&mx);
    seen_locked(port);
    // Clear wins where both masks have a bit: latch 0b0001 with set 0b0110 and clear 0b0010
    // becomes 0b0101. Bits beyond the port's last line are discarded.
    ports[port].latch = ((ports[port].latch | set) & ~clear) & line_mask(port);
    bool raise = update_locked(port);
    // The matching watchers are copied under the lock and called without it, because a callback
    // that reads or writes the port would otherwise deadlock.
    Watcher watching[MAX_WATCHERS];
    int n = 0;
    for (int i = 0; i < watcher_count; i++) {
        if (watchers[i].port == port) {
            watching[n++] = watchers[i];
        }
    }
    pthread_mutex_unlock(&mx);
    raise_edges(port, raise);
    if (n > 0) {
        // Levels are read again after unlocking, so they can already include a later change made
        // by another thread.
        uint32_t levels = zn_gpio_model_read(port);
        for (int i = 0; i < n; i++) {
            watching[i].fn(watching[i].ctx, port, levels);
        }
    }
}

// ---- The test channel ----
//   gpio drive PIN high|low|release   drive the line from outside, or let it go
//   gpio get PIN                      "ok LEVEL MODE [PULL] [EDGES] [driven-high|driven-low]"
//   gpio log [PIN]                    "ok COUNT ms:PIN:STATE ...": what the chip drove (1, 0, or z
//                                     when it stopped driving) since this boot, oldest first
// PIN is P<port>_<line>, for example P1_13.

void zn_gpio_model_drive(unsigned port, unsigned line, int level) {
    if (!valid(port, line)) {
        return;
    }
    pthread_mutex_lock(&mx);
    seen_locked(port);
    // The outside drive must change between the baseline and the update; that order is what turns
    // it into an edge.
    zn_board_gpio_drive(port, line, level);
    bool raise = update_locked(port);
    pthread_mutex_unlock(&mx);
    raise_edges(port, raise);
}

namespace {

bool parse_pin(const char *text, unsigned *port, unsigned *line) {
    // The tests run left to right and stop at the terminator, so a short text such as "P" is not
    // read past its end.
    if (text == nullptr || text[0] != 'P' || text[1] < '0' || text[1] > '9' || text[2] != '_') {
        return false;
    }
    char *end = nullptr;
    unsigned long n = strtoul(text + 3, &end, 10);
    // Rejects a missing number, trailing characters and large values before the narrowing to
    // unsigned. The port's own limit comes last: P1_16 passes, P1_17 does not, as port 1 has 17
    // lines.
    if (end == text + 3 || *end != 0 || n > 31) {
        return false;
    }
    *port = static_cast<unsigned>(text[1] - '0');
    *line = static_cast<unsigned>(n);
    return valid(*port, *line);
}

void cmd_drive(unsigned port, unsigned line, const char *how, zn_devchan_reply *reply) {
    int level;
    if (strcmp(how, "high") == 0) {
        level = 1;
    } else if (strcmp(how, "low") == 0) {
        level = 0;
    } else if (strcmp(how, "release") == 0) {
        level = -1;
    } else {
        zn_devchan_printf(reply, "error drive takes high, low or release");
        return;
    }
    zn_gpio_model_drive(port, line, level);
}

void cmd_get(unsigned port, unsigned line, zn_devchan_reply *reply) {
    pthread_mutex_lock(&mx);
    uint32_t bit = 1u << line, f = ports[port].flags[line];
    bool level = (levels_locked(port) & bit) != 0;
    bool rising = ports[port].rising & bit, falling = ports[port].falling & bit;
    pthread_mutex_unlock(&mx);
    const char *mode = !(f & (GPIO_INPUT | GPIO_OUTPUT)) ? "disconnected"
                       : !(f & GPIO_OUTPUT)              ? "input"
                       : (f & GPIO_SINGLE_ENDED)         ? "open-drain"
                                                         : "output";
    zn_devchan_printf(reply, "ok %d %s", level ? 1 : 0, mode);
    if (f & (GPIO_PULL_UP | GPIO_PULL_DOWN)) {
        zn_devchan_printf(reply, (f & GPIO_PULL_UP) ? " pull-up" : " pull-down");
    }
    if (rising || falling) {
        zn_devchan_printf(reply, rising && falling ? " edge-both" : rising ? " edge-rising" : " edge-falling");
    }
    if (external_driven(port) & bit) {
        zn_devchan_printf(reply, (external_high(port) & bit) ? " driven-high" : " driven-low");
    }
}

void cmd_log(int argc, char **argv, zn_devchan_reply *reply) {
    unsigned fport = 0, fline = 0;
    bool filter = argc > 2;
    if (filter && !parse_pin(argv[2], &fport, &fline)) {
        zn_devchan_printf(reply, "error unknown pin");
        return;
    }
    pthread_mutex_lock(&mx);
    uint32_t count = log_count;
    // With 600 entries logged the listing starts at entry 88, the oldest one not overwritten. The
    // count in the reply is still 600, and a pin filter does not reduce it.
    uint32_t first = count > LOG_CAP ? count - LOG_CAP : 0;
    zn_devchan_printf(reply, "ok %u", count);
    for (uint32_t i = first; i < count; i++) {
        const LogEntry &e = log_ring[i % LOG_CAP];
        if (!filter || (e.port == fport && e.line == fline)) {
            zn_devchan_printf(reply, " %u:P%u_%02u:%c", e.ms, e.port, e.line, e.state);
        }
    }
    pthread_mutex_unlock(&mx);
}

}  // namespace

void gpio_devchan(int argc, char **argv, struct zn_devchan_reply *reply) {
    const char *sub = argc > 1 ? argv[1] : "";
    if (strcmp(sub, "log") == 0) {
        cmd_log(argc, argv, reply);
        return;
    }
    unsigned port = 0, line = 0;
    // The argument counts are exact, so argv[2] and argv[3] exist wherever they are used below.
    if ((strcmp(sub, "drive") == 0 && argc == 4) || (strcmp(sub, "get") == 0 && argc == 3)) {
        if (!parse_pin(argv[2], &port, &line)) {
            zn_devchan_printf(reply, "error unknown pin");
        } else if (sub[0] == 'd') {
            cmd_drive(port, line, argv[3], reply);
        } else {
            cmd_get(port, line, reply);
        }
        return;
    }
    zn_devchan_printf(reply, "error usage: gpio drive PIN high|low|release | gpio get PIN | gpio log [PIN]");
}
