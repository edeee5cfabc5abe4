// A simulated e-paper panel (test tooling of the host board): a controller on the SPI bus with a
// chip-select line and a D/C line, two RAM planes of 1 bit a pixel (0x24 black/white: 1 is
// white; 0x26 colour: 1 is the panel's colour, red), RAM windows whose x coordinates are in byte
// units (0x44 x window, 0x45 y window, 0x4E / 0x4F x / y counters: 1-byte parameters, or 2 bytes
// little-endian each), 0x12 software reset, 0x10 with a parameter of 1 to 3: deep sleep (commands are ignored until a
// pulse on the reset line wakes the controller) and 0x20 refresh: the planes become the picture
// shown and the busy line is held high for a set time. Bytes of a RAM write fill the window
// left to right (one byte = 8 pixels, the leftmost in bit 7), top to bottom.
//
// Trace entries: "MS:CC:DATA" for each command with its parameter bytes in hex (at most 16),
// "MS:CC:#N" for a RAM write of N bytes (the count is written when the write ends), "MS:reset" for a pulse on the reset line.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zephyr/kernel.h>

#include "../device_trace.h"
#include "../gpio/gpio_model.h"
#include "../panels/png_writer.h"
#include "../spi/spi_model.h"

namespace {

struct Epaper {
    bool present;
    int cs_port, cs_line, dc_port, dc_line, busy_port, busy_line, reset_port, reset_line;
    uint16_t width, height, stride;
    uint32_t busy_ms;
    uint8_t *planes[2];  // black, colour; stride bytes a row
    uint8_t *rgb;        // what the panel shows
    uint8_t command;
    uint8_t params[16];
    uint32_t nparams;
    uint32_t ram_bytes;
    int plane;  // RAM write in progress: 0 or 1, else -1
    uint16_t x1, x2, y1, y2, cx, cy;
    bool asleep;
    bool reset_low;
    uint32_t refreshes, resets, sleeps, ignored;
    uint32_t busy_generation;
    char png[256];
    zn_trace trace;
};

pthread_mutex_t mx = PTHREAD_MUTEX_INITIALIZER;
Epaper panel;
bool reset_watched;

uint32_t now_ms() { return static_cast<uint32_t>(k_uptime_get()); }

// A RAM write's byte count goes to the trace when the write ends.
void end_ram_write(Epaper &p) {
    if (p.plane >= 0) {
        char text[16];
        snprintf(text, sizeof text, "#%u", p.ram_bytes);
        zn_trace_text(&p.trace, text);
    }
    p.plane = -1;
    p.ram_bytes = 0;
}

uint16_t param16(const Epaper &p, uint32_t i, uint32_t n) {
    return n >= 2 * (i + 1) && n >= 4 ? static_cast<uint16_t>(p.params[2 * i] | p.params[2 * i + 1] << 8) : p.params[i];
}

void set_window(Epaper &p) {
    uint32_t n = p.nparams;
    if (n != 2 && n != 4) {
        return;
    }
    if (p.command == 0x44) {
        p.x1 = param16(p, 0, n);
        p.x2 = param16(p, 1, n);
        p.cx = p.x1;
    } else {
        p.y1 = param16(p, 0, n);
        p.y2 = param16(p, 1, n);
        p.cy = p.y1;
    }
}

void ram_byte(Epaper &p, uint8_t b) {
    if (p.cx < p.stride && p.cy < p.height) {
        p.planes[p.plane][static_cast<size_t>(p.cy) * p.stride + p.cx] = b;
    }
    p.ram_bytes++;
    if (p.cx >= p.x2) {
        p.cx = p.x1;
        p.cy = p.cy >= p.y2 ? p.y1 : static_cast<uint16_t>(p.cy + 1);
    } else {
        p.cx++;
    }
}

void compose(Epaper &p) {
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            size_t at = y * p.stride + x / 8;
            uint32_t bit = 7 - (x % 8);
            bool white = (p.planes[0][at] >> bit) & 1;
            bool colour = (p.planes[1][at] >> bit) & 1;
            uint8_t *px = p.rgb + (y * p.width + x) * 3;
            px[0] = (white || colour) ? 0xFF : 0;
            px[1] = px[2] = (white && !colour) ? 0xFF : 0;
        }
    }
    if (p.png[0] != '\0') {
        zn_png_write_rgb(p.png, p.rgb, p.width, p.height);
    }
}

struct BusyEnd {
    uint32_t generation;
    uint32_t ms;
};

void *busy_timer(void *arg) {
    BusyEnd end = *static_cast<BusyEnd *>(arg);
    free(arg);
    struct timespec ts = {static_cast<time_t>(end.ms / 1000), static_cast<long>(end.ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    pthread_mutex_lock(&mx);
    bool current = end.generation == panel.busy_generation;
    int port = panel.busy_port, line = panel.busy_line;
    pthread_mutex_unlock(&mx);
    if (current) {
        zn_gpio_model_drive(static_cast<unsigned>(port), static_cast<unsigned>(line), 0);
    }
    return nullptr;
}

// Holds the busy line high for the panel's update time (called without the panel lock).
void start_busy(uint32_t generation, uint32_t ms) {
    zn_gpio_model_drive(static_cast<unsigned>(panel.busy_port), static_cast<unsigned>(panel.busy_line), 1);
    BusyEnd *end = static_cast<BusyEnd *>(malloc(sizeof(BusyEnd)));
    if (end == nullptr) {
        return;
    }
    *end = {generation, ms};
    pthread_t t;
    if (pthread_create(&t, nullptr, busy_timer, end) != 0) {
        free(end);
        return;
    }
    pthread_detach(t);
}

// True when the command starts the panel's update.
bool command_byte(Epaper &p, uint8_t b) {
    end_ram_write(p);
    p.nparams = 0;
    p.command = b;
    zn_trace_add(&p.trace, "%u:%02x:", now_ms(), b);
    if (p.asleep) {
        p.ignored++;
        return false;
    }
    switch (b) {
        case 0x24: case 0x26:
            p.plane = b == 0x24 ? 0 : 1;
            return false;
        case 0x12:
            p.x1 = p.y1 = p.cx = p.cy = 0;
            p.x2 = static_cast<uint16_t>(p.stride - 1);
            p.y2 = static_cast<uint16_t>(p.height - 1);
            return false;
        case 0x20:
            p.refreshes++;
            compose(p);
            p.busy_generation++;
            return true;
        default:
            return false;
    }
}

void data_byte(Epaper &p, uint8_t b) {
    if (p.asleep) {
        p.ignored++;
        return;
    }
    if (p.plane >= 0) {
        ram_byte(p, b);
        return;
    }
    if (p.nparams < sizeof p.params) {
        p.params[p.nparams] = b;
        zn_trace_hex(&p.trace, &b, 1);
    }
    p.nparams++;
    if (p.command == 0x10 && p.nparams == 1 && (b & 3u) != 0) {
        p.asleep = true;
        p.sleeps++;
    } else if (p.command == 0x44 || p.command == 0x45) {
        set_window(p);
    } else if (p.command == 0x4E && (p.nparams == 1 || p.nparams == 2)) {
        p.cx = param16(p, 0, p.nparams == 2 ? 4 : 1);
    } else if (p.command == 0x4F && (p.nparams == 1 || p.nparams == 2)) {
        p.cy = p.nparams == 2 ? static_cast<uint16_t>(p.params[0] | p.params[1] << 8) : p.params[0];
    }
}

int line_level(int port, int line) {
    if (port < 0 || static_cast<unsigned>(port) >= ZN_GPIO_PORTS) {
        return 1;
    }
    return static_cast<int>((zn_gpio_model_read(static_cast<unsigned>(port)) >> line) & 1u);
}

void spi_exchange(void *ctx, const uint8_t *mosi, uint8_t *miso, size_t n, uint32_t frequency) {
    Epaper &p = *static_cast<Epaper *>(ctx);
    if (line_level(p.cs_port, p.cs_line) != 0) {
        return;
    }
    int dc = line_level(p.dc_port, p.dc_line);
    bool busy = false;
    pthread_mutex_lock(&mx);
    for (size_t k = 0; k < n; k++) {
        if (dc == 0) {
            busy |= command_byte(p, mosi[k]);
        } else {
            data_byte(p, mosi[k]);
        }
    }
    uint32_t generation = p.busy_generation, ms = p.busy_ms;
    pthread_mutex_unlock(&mx);
    if (busy) {
        start_busy(generation, ms);
    }
}

void spi_idle(void *ctx, size_t nbytes) {}

// A low pulse on the reset line wakes the controller from deep sleep.
void reset_watch(void *ctx, unsigned port, uint32_t levels) {
    Epaper &p = *static_cast<Epaper *>(ctx);
    pthread_mutex_lock(&mx);
    if (p.present && static_cast<int>(port) == p.reset_port) {
        bool low = ((levels >> p.reset_line) & 1u) == 0;
        if (p.reset_low && !low) {
            p.resets++;
            p.asleep = false;
            end_ram_write(p);
            p.nparams = 0;
            p.command = 0;
            zn_trace_add(&p.trace, "%u:reset", now_ms());
        }
        p.reset_low = low;
    }
    pthread_mutex_unlock(&mx);
}

// "epaper attach CS DC BUSY RESET W H [BUSY_MS]"
void cmd_attach(int argc, char **argv, zn_devchan_reply *reply) {
    Epaper fresh = {};
    long w, h, ms = 50;
    if (argc < 8 || !zn_devchan_pin(argv[2], &fresh.cs_port, &fresh.cs_line) ||
        !zn_devchan_pin(argv[3], &fresh.dc_port, &fresh.dc_line) || !zn_devchan_pin(argv[4], &fresh.busy_port, &fresh.busy_line) ||
        !zn_devchan_pin(argv[5], &fresh.reset_port, &fresh.reset_line) || !zn_devchan_number(argv[6], 1, 1024, &w) ||
        !zn_devchan_number(argv[7], 1, 1024, &h) || (argc > 8 && !zn_devchan_number(argv[8], 0, 10000, &ms))) {
        zn_devchan_printf(reply, "error usage: epaper attach CS DC BUSY RESET W H [BUSY_MS]");
        return;
    }
    if (panel.present) {
        zn_devchan_printf(reply, "error already attached");
        return;
    }
    fresh.width = static_cast<uint16_t>(w);
    fresh.height = static_cast<uint16_t>(h);
    fresh.stride = static_cast<uint16_t>((w + 7) / 8);
    fresh.busy_ms = static_cast<uint32_t>(ms);
    fresh.x2 = static_cast<uint16_t>(fresh.stride - 1);
    fresh.y2 = static_cast<uint16_t>(h - 1);
    fresh.plane = -1;
    size_t bytes = static_cast<size_t>(fresh.stride) * fresh.height;
    fresh.planes[0] = static_cast<uint8_t *>(malloc(bytes));
    fresh.planes[1] = static_cast<uint8_t *>(calloc(bytes, 1));
    fresh.rgb = static_cast<uint8_t *>(malloc(static_cast<size_t>(w) * h * 3));
    if (fresh.planes[0] == nullptr || fresh.planes[1] == nullptr || fresh.rgb == nullptr) {
        free(fresh.planes[0]);
        free(fresh.planes[1]);
        free(fresh.rgb);
        zn_devchan_printf(reply, "error out of memory");
        return;
    }
    // A fresh panel shows white.
    memset(fresh.planes[0], 0xFF, bytes);
    memset(fresh.rgb, 0xFF, static_cast<size_t>(w) * h * 3);
    fresh.present = true;
    pthread_mutex_lock(&mx);
    panel = fresh;
    pthread_mutex_unlock(&mx);
    zn_gpio_model_drive(static_cast<unsigned>(panel.busy_port), static_cast<unsigned>(panel.busy_line), 0);
    zn_spi_peer peer = {&panel, spi_exchange, spi_idle};
    zn_spi_model_attach(&peer, "epaper", ZN_SPI_CS_NONE, 0);
    if (!reset_watched) {
        reset_watched = zn_gpio_model_watch(static_cast<unsigned>(panel.reset_port), reset_watch, &panel);
    }
}

void cmd_save(int argc, char **argv, zn_devchan_reply *reply) {
    if (argc < 3) {
        zn_devchan_printf(reply, "error usage: epaper save PATH");
    } else if (!zn_png_write_rgb(argv[2], panel.rgb, panel.width, panel.height)) {
        zn_devchan_printf(reply, "error cannot write %s", argv[2]);
    }
}

void cmd_png(int argc, char **argv, zn_devchan_reply *reply) {
    if (argc < 3 || strlen(argv[2]) >= sizeof panel.png) {
        zn_devchan_printf(reply, "error usage: epaper png PATH");
        return;
    }
    strcpy(panel.png, argv[2]);
}

void cmd_trace(int argc, char **argv, zn_devchan_reply *reply) {
    end_ram_write(panel);
    zn_trace_reply(&panel.trace, reply);
    if (argc > 2 && strcmp(argv[2], "clear") == 0) {
        zn_trace_clear(&panel.trace);
    }
}

void cmd_stats(int argc, char **argv, zn_devchan_reply *reply) {
    zn_devchan_printf(reply, "ok refreshes=%u resets=%u sleeps=%u ignored=%u asleep=%d", panel.refreshes, panel.resets,
                      panel.sleeps, panel.ignored, panel.asleep ? 1 : 0);
}

struct Sub {
    const char *word;
    void (*fn)(int, char **, zn_devchan_reply *);
};

constexpr Sub subs[] = {
    {"save", cmd_save}, {"png", cmd_png}, {"trace", cmd_trace}, {"stats", cmd_stats},
};

}  // namespace

void epaper_devchan(int argc, char **argv, struct zn_devchan_reply *reply) {
    if (argc > 1 && strcmp(argv[1], "attach") == 0) {
        // Attaching takes the bus's and the GPIO block's own locks: not under the panel lock.
        cmd_attach(argc, argv, reply);
        return;
    }
    for (const Sub &s : subs) {
        if (argc > 1 && strcmp(argv[1], s.word) == 0) {
            pthread_mutex_lock(&mx);
            if (!panel.present) {
                zn_devchan_printf(reply, "error no panel");
            } else {
                s.fn(argc, argv, reply);
            }
            pthread_mutex_unlock(&mx);
            return;
        }
    }
    zn_devchan_printf(reply, "error usage: epaper attach|save|png|trace|stats");
}
