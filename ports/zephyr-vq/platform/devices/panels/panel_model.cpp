// Simulated display panels (test tooling of the host board): command-driven controllers with
// their own frame memory, on the SPI bus (a chip-select line and a D/C line) or on the I2C bus
// (control bytes 0x80: one command byte follows, 0x40: data to the end of the write).
//
// Without a D/C line (SPI), the bytes of each chip-select period are 9-bit words, the D/C bit
// first; bits left when chip select goes high are padding.
// Formats: rgb565 (big-endian pixel pairs), rgb332 (one byte per pixel), mono (SSD1306 style:
// each data byte is 8 vertical pixels of one column of a page, LSB at the top) and sh1107 (mono
// with page addressing: 0x00-0x0F low column nibble, 0x10-0x17 high nibble, 0xB0|page).
// rgb565 and rgb332: 0x2A / 0x2B set the column / row window (1- or 2-byte parameters), 0x2C
// starts a RAM write that fills the window left to right, top to bottom. mono: 0x21 / 0x22 set
// the column / page window (their parameters, like every command parameter of this controller,
// arrive as command bytes) and data bytes write at the cursor.
//
// Trace entries: "MS:w:X1,Y1,X2,Y2:N" for each RAM write (window in pixels, N pixels written).
// The frame memory is saved as a PNG on request and, when a path is set, at every completed frame
// (the last pixel of the frame memory written) and at exit.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <zephyr/kernel.h>

#include "../device_trace.h"
#include "../gpio/gpio_model.h"
#include "../i2c/i2c_model.h"
#include "../spi/spi_model.h"
#include "png_writer.h"

namespace {

enum Format : uint8_t { FMT_RGB565, FMT_RGB332, FMT_MONO, FMT_SH1107 };

struct Panel {
    bool present;
    bool on_i2c;
    int cs_port, cs_line, dc_port, dc_line;
    uint16_t addr;
    Format format;
    uint16_t width, height;
    uint8_t *rgb;  // what the panel shows, 3 bytes a pixel
    // Command parser.
    uint8_t command;
    uint8_t nparams;
    uint8_t params[8];
    bool ram_write;
    uint8_t pending;  // first byte of a 16-bit pixel
    bool have_pending;
    // Window and cursor (pixels; pages for mono rows).
    uint16_t x1, x2, y1, y2, cx, cy;
    uint32_t written;
    uint32_t commands;
    // 9-bit words (no D/C line): bits received in this chip-select period, not yet a whole word.
    uint32_t word_bits;
    uint8_t word_nbits;
    bool cs_high;
    char exit_png[256];
    zn_trace trace;
};

constexpr int MAX_PANELS = 2;
pthread_mutex_t mx = PTHREAD_MUTEX_INITIALIZER;
Panel panels[MAX_PANELS];
bool cs_watched[MAX_PANELS];
bool exit_hook;

uint32_t now_ms() { return static_cast<uint32_t>(k_uptime_get()); }

bool is_mono(const Panel &p) { return p.format == FMT_MONO || p.format == FMT_SH1107; }

bool save_png(Panel &p, const char *path);

// Writing the last pixel of the frame memory completes a frame: saved as a PNG when a path is set.
void put_rgb(Panel &p, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (x >= p.width || y >= p.height) {
        return;
    }
    uint8_t *px = p.rgb + (static_cast<size_t>(y) * p.width + x) * 3u;
    px[0] = r;
    px[1] = g;
    px[2] = b;
    if (x == p.width - 1u && y == p.height - 1u && p.exit_png[0] != '\0') {
        save_png(p, p.exit_png);
    }
}

// The pixels written since the last note go to the trace with their window.
void note_ram_write(Panel &p) {
    if (p.written > 0) {
        if (is_mono(p)) {
            zn_trace_add(&p.trace, "%u:w:%u,%u,%u,%u:%u", now_ms(), p.x1, p.y1 * 8u, p.x2 + 1u, (p.y2 + 1u) * 8u, p.written * 8u);
        } else {
            zn_trace_add(&p.trace, "%u:w:%u,%u,%u,%u:%u", now_ms(), p.x1, p.y1, p.x2 + 1u, p.y2 + 1u, p.written);
        }
    }
    p.written = 0;
}

// Ends a RAM write.
void end_ram_write(Panel &p) {
    note_ram_write(p);
    p.ram_write = false;
    p.have_pending = false;
    p.written = 0;
}

// Moves the colour cursor on after one pixel, wrapping inside the window.
void advance(Panel &p) {
    p.written++;
    if (p.cx >= p.x2) {
        p.cx = p.x1;
        p.cy = p.cy >= p.y2 ? p.y1 : static_cast<uint16_t>(p.cy + 1);
    } else {
        p.cx++;
    }
}

void colour_pixel(Panel &p, uint8_t b) {
    if (p.format == FMT_RGB332) {
        uint8_t r = static_cast<uint8_t>((b >> 5) & 7), g = static_cast<uint8_t>((b >> 2) & 7), bl = static_cast<uint8_t>(b & 3);
        put_rgb(p, p.cx, p.cy, static_cast<uint8_t>(r << 5 | r << 2 | r >> 1), static_cast<uint8_t>(g << 5 | g << 2 | g >> 1),
                static_cast<uint8_t>(bl * 0x55));
        advance(p);
        return;
    }
    if (!p.have_pending) {
        p.pending = b;
        p.have_pending = true;
        return;
    }
    p.have_pending = false;
    uint16_t v = static_cast<uint16_t>(p.pending << 8 | b);
    uint8_t r = static_cast<uint8_t>(v >> 11), g = static_cast<uint8_t>((v >> 5) & 0x3F), bl = static_cast<uint8_t>(v & 0x1F);
    put_rgb(p, p.cx, p.cy, static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
            static_cast<uint8_t>(bl << 3 | bl >> 2));
    advance(p);
}

// Eight vertical pixels at the cursor; the column moves on, then the page.
void mono_byte(Panel &p, uint8_t b) {
    for (uint32_t i = 0; i < 8; i++) {
        uint8_t v = (b >> i) & 1 ? 0xFF : 0x00;
        put_rgb(p, p.cx, p.cy * 8u + i, v, v, v);
    }
    p.written++;
    if (p.format == FMT_SH1107) {
        p.cx++;
        return;
    }
    if (p.cx >= p.x2) {
        p.cx = p.x1;
        p.cy = p.cy >= p.y2 ? p.y1 : static_cast<uint16_t>(p.cy + 1);
    } else {
        p.cx++;
    }
}

// Parameters each command of the mono controller takes (as command bytes). Panels wider than 256
// pixels take their window coordinates in two bytes each.
uint8_t mono_param_count(const Panel &p, uint8_t c) {
    if ((c == 0x21 || c == 0x22) && p.width > 256) {
        return 4;
    }
    switch (c) {
        case 0x20: case 0x81: case 0x8D: case 0xA8: case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xAD:
            return 1;
        case 0x21: case 0x22: case 0xA3:
            return 2;
        case 0x29: case 0x2A:
            return 5;
        case 0x26: case 0x27:
            return 6;
        default:
            return 0;
    }
}

void set_window(uint16_t *a, uint16_t *b, uint16_t *cursor, const uint8_t *params, uint8_t n) {
    if (n >= 4) {
        *a = static_cast<uint16_t>(params[0] << 8 | params[1]);
        *b = static_cast<uint16_t>(params[2] << 8 | params[3]);
    } else {
        *a = params[0];
        *b = params[1];
    }
    *cursor = *a;
}

// A finished mono command with all its parameters.
void run_mono_command(Panel &p) {
    if (p.command == 0x21) {
        set_window(&p.x1, &p.x2, &p.cx, p.params, p.nparams);
    } else if (p.command == 0x22) {
        set_window(&p.y1, &p.y2, &p.cy, p.params, p.nparams);
    }
}

void mono_command_byte(Panel &p, uint8_t b) {
    if (p.nparams < mono_param_count(p, p.command)) {
        p.params[p.nparams++] = b;
        if (p.nparams == mono_param_count(p, p.command)) {
            run_mono_command(p);
        }
        return;
    }
    end_ram_write(p);
    p.command = b;
    p.nparams = 0;
    p.commands++;
    if (p.format == FMT_SH1107) {
        if (b <= 0x0F) {
            p.cx = static_cast<uint16_t>((p.cx & 0xF0) | b);
        } else if (b <= 0x17) {
            p.cx = static_cast<uint16_t>((p.cx & 0x0F) | ((b & 0x07) << 4));
        } else if (b >= 0xB0 && b <= 0xBF) {
            p.cy = static_cast<uint16_t>(b & 0x0F);
            p.x1 = p.cx;
            p.y1 = p.y2 = p.cy;
        }
        return;
    }
}

void command_byte(Panel &p, uint8_t b) {
    if (is_mono(p)) {
        mono_command_byte(p, b);
        return;
    }
    end_ram_write(p);
    p.command = b;
    p.nparams = 0;
    p.commands++;
    if (b == 0x2C) {
        p.ram_write = true;
        p.cx = p.x1;
        p.cy = p.y1;
    }
}

void data_byte(Panel &p, uint8_t b) {
    if (is_mono(p)) {
        if (p.format == FMT_SH1107 && p.written == 0) {
            p.x1 = p.cx;
        }
        mono_byte(p, b);
        if (p.format == FMT_SH1107) {
            p.x2 = static_cast<uint16_t>(p.cx - 1);
        }
        return;
    }
    if (p.ram_write) {
        colour_pixel(p, b);
        return;
    }
    if (p.nparams < sizeof p.params) {
        p.params[p.nparams++] = b;
    }
    uint8_t n = p.nparams;
    if ((p.command == 0x2A || p.command == 0x2B) && (n == 2 || n == 4)) {
        if (p.command == 0x2A) {
            set_window(&p.x1, &p.x2, &p.cx, p.params, n);
        } else {
            set_window(&p.y1, &p.y2, &p.cy, p.params, n);
        }
    }
}

// ---- SPI side ----

// The level of a GPIO line as the panel's pin sees it.
int line_level(int port, int line) {
    if (port < 0 || static_cast<unsigned>(port) >= ZN_GPIO_PORTS) {
        return 1;
    }
    return static_cast<int>((zn_gpio_model_read(static_cast<unsigned>(port)) >> line) & 1u);
}

// Without a D/C line the bytes carry 9-bit words, D/C bit first, MSB first from the start of a
// chip-select period; the bits left over when chip select goes high are padding.
void nine_bit_byte(Panel &p, uint8_t b) {
    p.word_bits = (p.word_bits << 8 | b) & 0xFFFFu;
    p.word_nbits = static_cast<uint8_t>(p.word_nbits + 8);
    while (p.word_nbits >= 9) {
        p.word_nbits = static_cast<uint8_t>(p.word_nbits - 9);
        uint32_t word = (p.word_bits >> p.word_nbits) & 0x1FFu;
        p.word_bits &= (1u << p.word_nbits) - 1u;
        if (word & 0x100u) {
            data_byte(p, static_cast<uint8_t>(word));
        } else {
            command_byte(p, static_cast<uint8_t>(word));
        }
    }
}

void cs_watch(void *ctx, unsigned port, uint32_t levels) {
    Panel &p = *static_cast<Panel *>(ctx);
    pthread_mutex_lock(&mx);
    bool high = ((levels >> p.cs_line) & 1u) != 0;
    if (high && !p.cs_high) {
        p.word_bits = 0;
        p.word_nbits = 0;
    }
    p.cs_high = high;
    pthread_mutex_unlock(&mx);
}

// The panel sits on the bus as an always-selected device and watches its own chip-select line:
// bytes clocked while it is high are not for the panel. The panel drives no MISO. Chip select and
// data/command lines change only between transfers, so they are read once per transfer.
void spi_exchange(void *ctx, const uint8_t *mosi, uint8_t *miso, size_t n, uint32_t frequency) {
    Panel &p = *static_cast<Panel *>(ctx);
    if (line_level(p.cs_port, p.cs_line) != 0) {
        return;
    }
    pthread_mutex_lock(&mx);
    bool nine_bit = p.dc_port == ZN_SPI_CS_NONE;
    int dc = nine_bit ? 1 : line_level(p.dc_port, p.dc_line);
    for (size_t k = 0; k < n; k++) {
        if (nine_bit) {
            nine_bit_byte(p, mosi[k]);
        } else if (dc == 0) {
            command_byte(p, mosi[k]);
        } else {
            data_byte(p, mosi[k]);
        }
    }
    pthread_mutex_unlock(&mx);
}

void spi_idle(void *ctx, size_t nbytes) {}

// ---- I2C side ----

int i2c_transfer(void *ctx, i2c_msg *msgs, uint8_t num_msgs) {
    Panel &p = *static_cast<Panel *>(ctx);
    pthread_mutex_lock(&mx);
    for (uint8_t m = 0; m < num_msgs; m++) {
        if ((msgs[m].flags & I2C_MSG_RW_MASK) == I2C_MSG_READ) {
            memset(msgs[m].buf, 0, msgs[m].len);
            continue;
        }
        const uint8_t *buf = msgs[m].buf;
        uint32_t len = msgs[m].len;
        uint32_t i = 0;
        while (i < len) {
            uint8_t control = buf[i++];
            bool data = (control & 0x40) != 0;
            // Co bit set: one byte of that kind follows, then a control byte again; clear: the
            // rest of the write is of that kind.
            uint32_t end = (control & 0x80) ? (i < len ? i + 1 : i) : len;
            for (; i < end; i++) {
                if (data) {
                    data_byte(p, buf[i]);
                } else {
                    command_byte(p, buf[i]);
                }
            }
        }
    }
    pthread_mutex_unlock(&mx);
    return 0;
}

// ---- Saving ----

bool save_png(Panel &p, const char *path) { return zn_png_write_rgb(path, p.rgb, p.width, p.height); }

void save_at_exit(void) {
    pthread_mutex_lock(&mx);
    for (Panel &p : panels) {
        if (p.present && p.exit_png[0] != '\0') {
            save_png(p, p.exit_png);
        }
    }
    pthread_mutex_unlock(&mx);
}

// ---- Test channel: "panel ..." ----

Panel *panel_arg(const char *text, zn_devchan_reply *reply) {
    long n;
    if (!zn_devchan_number(text, 0, MAX_PANELS - 1, &n) || !panels[n].present) {
        zn_devchan_printf(reply, "error no panel");
        return nullptr;
    }
    return &panels[n];
}

bool format_arg(const char *text, Format *f) {
    static const char *const names[] = {"rgb565", "rgb332", "mono", "sh1107"};
    for (int i = 0; i < 4; i++) {
        if (strcmp(text, names[i]) == 0) {
            *f = static_cast<Format>(i);
            return true;
        }
    }
    return false;
}

// "panel attach N spi CS DC|none W H FORMAT" / "panel attach N i2c ADDR W H FORMAT"
void cmd_attach(int argc, char **argv, zn_devchan_reply *reply) {
    long n, w, h, addr = 0;
    bool on_i2c = argc > 3 && strcmp(argv[3], "i2c") == 0;
    int need = on_i2c ? 8 : 9;
    if (argc < need || !zn_devchan_number(argv[2], 0, MAX_PANELS - 1, &n)) {
        zn_devchan_printf(reply, "error usage: panel attach N spi CS DC|none W H FORMAT | panel attach N i2c ADDR W H FORMAT");
        return;
    }
    Panel fresh = {};
    int at = 4;
    if (on_i2c) {
        if (!zn_devchan_number(argv[at++], 0, 0x7F, &addr)) {
            zn_devchan_printf(reply, "error bad address");
            return;
        }
        fresh.addr = static_cast<uint16_t>(addr);
    } else {
        if (!zn_devchan_pin(argv[at++], &fresh.cs_port, &fresh.cs_line)) {
            zn_devchan_printf(reply, "error bad pin");
            return;
        }
        fresh.dc_port = ZN_SPI_CS_NONE;
        const char *dc = argv[at++];
        if (strcmp(dc, "none") != 0 && !zn_devchan_pin(dc, &fresh.dc_port, &fresh.dc_line)) {
            zn_devchan_printf(reply, "error bad pin");
            return;
        }
    }
    if (!zn_devchan_number(argv[at], 1, 1024, &w) || !zn_devchan_number(argv[at + 1], 1, 1024, &h) ||
        !format_arg(argv[at + 2], &fresh.format)) {
        zn_devchan_printf(reply, "error bad size or format");
        return;
    }
    fresh.present = true;
    fresh.on_i2c = on_i2c;
    fresh.width = static_cast<uint16_t>(w);
    fresh.height = static_cast<uint16_t>(h);
    fresh.x2 = static_cast<uint16_t>(w - 1);
    fresh.y2 = static_cast<uint16_t>(is_mono(fresh) ? (h + 7) / 8 - 1 : h - 1);
    fresh.rgb = static_cast<uint8_t *>(calloc(static_cast<size_t>(w) * h, 3));
    Panel &p = panels[n];
    // A panel attached again leaves the bus it was on.
    if (p.present) {
        if (p.on_i2c) {
            zn_i2c_model_detach_peer(p.addr);
        } else {
            zn_spi_model_detach(&p);
        }
    }
    pthread_mutex_lock(&mx);
    free(p.rgb);
    free(p.trace.data);
    p = fresh;
    pthread_mutex_unlock(&mx);
    if (on_i2c) {
        zn_i2c_peer peer = {&p, i2c_transfer};
        zn_i2c_model_attach_peer(p.addr, &peer);
    } else {
        zn_spi_peer peer = {&p, spi_exchange, spi_idle};
        zn_spi_model_attach(&peer, "panel", ZN_SPI_CS_NONE, 0);
        p.cs_high = true;
        if (!cs_watched[n]) {
            cs_watched[n] = zn_gpio_model_watch(static_cast<unsigned>(p.cs_port), cs_watch, &p);
        }
    }
}

void cmd_save(int argc, char **argv, zn_devchan_reply *reply) {
    Panel *p = argc > 3 ? panel_arg(argv[2], reply) : nullptr;
    if (argc <= 3) {
        zn_devchan_printf(reply, "error usage: panel save N PATH");
    } else if (p != nullptr && !save_png(*p, argv[3])) {
        zn_devchan_printf(reply, "error cannot write %s", argv[3]);
    }
}

void cmd_exit_png(int argc, char **argv, zn_devchan_reply *reply) {
    Panel *p = argc > 3 ? panel_arg(argv[2], reply) : nullptr;
    if (argc <= 3) {
        zn_devchan_printf(reply, "error usage: panel png N PATH");
    } else if (p != nullptr) {
        if (strlen(argv[3]) >= sizeof p->exit_png) {
            zn_devchan_printf(reply, "error path too long");
            return;
        }
        strcpy(p->exit_png, argv[3]);
        if (!exit_hook) {
            exit_hook = true;
            atexit(save_at_exit);
        }
    }
}

void cmd_pixel(int argc, char **argv, zn_devchan_reply *reply) {
    Panel *p = argc > 4 ? panel_arg(argv[2], reply) : nullptr;
    long x, y;
    if (argc <= 4) {
        zn_devchan_printf(reply, "error usage: panel pixel N X Y");
    } else if (p != nullptr) {
        if (!zn_devchan_number(argv[3], 0, p->width - 1, &x) || !zn_devchan_number(argv[4], 0, p->height - 1, &y)) {
            zn_devchan_printf(reply, "error bad position");
            return;
        }
        const uint8_t *px = p->rgb + (static_cast<size_t>(y) * p->width + x) * 3u;
        zn_devchan_printf(reply, "ok %02x%02x%02x", px[0], px[1], px[2]);
    }
}

void cmd_trace(int argc, char **argv, zn_devchan_reply *reply) {
    Panel *p = argc > 2 ? panel_arg(argv[2], reply) : nullptr;
    if (argc <= 2) {
        zn_devchan_printf(reply, "error usage: panel trace N [clear]");
    } else if (p != nullptr) {
        note_ram_write(*p);
        zn_trace_reply(&p->trace, reply);
        if (argc > 3 && strcmp(argv[3], "clear") == 0) {
            zn_trace_clear(&p->trace);
        }
    }
}

void cmd_stats(int argc, char **argv, zn_devchan_reply *reply) {
    Panel *p = argc > 2 ? panel_arg(argv[2], reply) : nullptr;
    if (argc <= 2) {
        zn_devchan_printf(reply, "error usage: panel stats N");
    } else if (p != nullptr) {
        zn_devchan_printf(reply, "ok commands=%u", p->commands);
    }
}

struct Sub {
    const char *word;
    void (*fn)(int, char **, zn_devchan_reply *);
};

constexpr Sub subs[] = {
    {"attach", cmd_attach}, {"save", cmd_save}, {"png", cmd_exit_png}, {"pixel", cmd_pixel},
    {"trace", cmd_trace},   {"stats", cmd_stats},
};

}  // namespace

void panel_devchan(int argc, char **argv, zn_devchan_reply *reply) {
    for (const Sub &s : subs) {
        if (argc > 1 && strcmp(argv[1], s.word) == 0) {
            // Attaching takes the bus's own lock: not under the panel lock.
            bool locked = strcmp(s.word, "attach") != 0;
            if (locked) {
                pthread_mutex_lock(&mx);
            }
            s.fn(argc, argv, reply);
            if (locked) {
                pthread_mutex_unlock(&mx);
            }
            return;
        }
    }
    zn_devchan_printf(reply, "error usage: panel attach|save|png|pixel|trace|stats");
}
