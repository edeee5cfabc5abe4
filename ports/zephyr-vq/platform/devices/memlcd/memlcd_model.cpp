// Simulated memory LCD (test tooling of the host board): a Sharp (1 bit, 1 = white, bit-reversed
// row addresses) or JDI (4 bits R G B and an unused bit, plain addresses) panel on the SPI bus,
// listening while its chip-select line is HIGH. Each select period is one frame: the mode byte
// (0x80 Sharp / 0x90 JDI, bit 6 the VCOM level), then per row its address, the row's pixel bytes
// and a 0x00 trailer; a 0x00 where an address would come ends the frame.
//
// Trace entries: "MS:f:MODE:ROWS" per frame (mode byte in hex, rows written), and
// "MS:bad:WHAT" when a frame breaks the format (an address out of range, a trailer not 0x00,
// a mode byte with other bits, a frame cut short).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <zephyr/kernel.h>

#include "../device_trace.h"
#include "../gpio/gpio_model.h"
#include "../panels/png_writer.h"
#include "../spi/spi_model.h"

namespace {

enum State : uint8_t { ST_MODE, ST_ADDRESS, ST_PIXELS, ST_TRAILER, ST_DONE };

struct MemLcd {
    bool present;
    bool jdi;
    int cs_port, cs_line;
    uint16_t width, height;
    uint8_t *rgb;
    bool cs_high;
    State state;
    uint8_t mode;
    uint16_t row;
    uint32_t column_byte;
    uint32_t rows_in_frame;
    uint32_t frames;
    uint32_t vcom_toggles;
    int last_vcom; // -1 before the first frame
    uint32_t bad;
    zn_trace trace;
};

pthread_mutex_t mx = PTHREAD_MUTEX_INITIALIZER;
MemLcd lcd;
bool watched;

uint32_t now_ms() { return static_cast<uint32_t>(k_uptime_get()); }

uint8_t reverse_bits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) {
        r = static_cast<uint8_t>(r << 1 | ((b >> i) & 1));
    }
    return r;
}

uint32_t row_bytes(const MemLcd &m) { return m.jdi ? (m.width + 1u) / 2u : (m.width + 7u) / 8u; }

void put(MemLcd &m, uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
    if (x >= m.width || m.row >= m.height) {
        return;
    }
    uint8_t *p = m.rgb + (static_cast<size_t>(m.row) * m.width + x) * 3u;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

void pixel_byte(MemLcd &m, uint8_t v) {
    if (m.jdi) {
        for (int half = 0; half < 2; half++) {
            uint8_t n = static_cast<uint8_t>(half == 0 ? v >> 4 : v & 0x0F);
            put(m, m.column_byte * 2 + half, (n & 8) ? 0xFF : 0, (n & 4) ? 0xFF : 0, (n & 2) ? 0xFF : 0);
        }
        return;
    }
    for (int bit = 0; bit < 8; bit++) {
        uint8_t level = ((v >> (7 - bit)) & 1) ? 0xFF : 0;
        put(m, m.column_byte * 8 + bit, level, level, level);
    }
}

void frame_byte(MemLcd &m, uint8_t v) {
    switch (m.state) {
        case ST_MODE: {
            uint8_t expected = m.jdi ? 0x90 : 0x80;
            if ((v & ~0x40) != expected) {
                zn_trace_add(&m.trace, "%u:bad:mode %02x", now_ms(), v);
                m.bad++;
            }
            int vcom = (v >> 6) & 1;
            if (m.last_vcom >= 0 && vcom != m.last_vcom) {
                m.vcom_toggles++;
            }
            m.last_vcom = vcom;
            m.mode = v;
            m.rows_in_frame = 0;
            m.state = ST_ADDRESS;
            return;
        }
        case ST_ADDRESS: {
            if (v == 0) {
                m.state = ST_DONE;
                m.frames++;
                zn_trace_add(&m.trace, "%u:f:%02x:%u", now_ms(), m.mode, m.rows_in_frame);
                return;
            }
            uint8_t address = m.jdi ? v : reverse_bits(v);
            if (address < 1 || address > m.height) {
                zn_trace_add(&m.trace, "%u:bad:address %02x", now_ms(), v);
                m.bad++;
            }
            m.row = static_cast<uint16_t>(address - 1);
            m.column_byte = 0;
            m.state = ST_PIXELS;
            return;
        }
        case ST_PIXELS:
            pixel_byte(m, v);
            if (++m.column_byte == row_bytes(m)) {
                m.state = ST_TRAILER;
            }
            return;
        case ST_TRAILER:
            if (v != 0) {
                zn_trace_add(&m.trace, "%u:bad:trailer %02x", now_ms(), v);
                m.bad++;
            }
            m.rows_in_frame++;
            m.state = ST_ADDRESS;
            return;
        case ST_DONE:
            return; // the JDI panel's second closing byte, or padding
    }
}

// Called after every write of the port's latch, from whichever thread wrote it: the level is read
// afresh under the model's lock, so a late call from another thread cannot replay an old edge.
void cs_watch(void *ctx, unsigned port, uint32_t levels) {
    (void)levels;
    MemLcd &m = *static_cast<MemLcd *>(ctx);
    pthread_mutex_lock(&mx);
    if (m.present && static_cast<int>(port) == m.cs_port) {
        bool high = ((zn_gpio_model_read(port) >> m.cs_line) & 1u) != 0;
        if (high && !m.cs_high) {
            m.state = ST_MODE;
        } else if (!high && m.cs_high) {
            if (m.state != ST_DONE && m.state != ST_MODE) {
                zn_trace_add(&m.trace, "%u:bad:cut", now_ms());
                m.bad++;
            }
            m.state = ST_MODE;
        }
        m.cs_high = high;
    }
    pthread_mutex_unlock(&mx);
}

// The LCD listens while its (active-high) chip select is high and drives no MISO. Chip select
// changes only between transfers, so it is read once per transfer.
void spi_exchange(void *ctx, const uint8_t *mosi, uint8_t *miso, size_t n, uint32_t frequency) {
    MemLcd &m = *static_cast<MemLcd *>(ctx);
    pthread_mutex_lock(&mx);
    int level = m.cs_port >= 0 ? static_cast<int>((zn_gpio_model_read(static_cast<unsigned>(m.cs_port)) >> m.cs_line) & 1u) : 0;
    if (m.present && level == 1) {
        for (size_t k = 0; k < n; k++) {
            frame_byte(m, mosi[k]);
        }
    }
    pthread_mutex_unlock(&mx);
}

void spi_idle(void *ctx, size_t nbytes) {}

// "memlcd attach CS W H sharp|jdi"
void cmd_attach(int argc, char **argv, zn_devchan_reply *reply) {
    MemLcd fresh = {};
    long w, h;
    if (argc < 6 || !zn_devchan_pin(argv[2], &fresh.cs_port, &fresh.cs_line) || !zn_devchan_number(argv[3], 1, 1024, &w) ||
        !zn_devchan_number(argv[4], 1, 255, &h) || (strcmp(argv[5], "sharp") != 0 && strcmp(argv[5], "jdi") != 0)) {
        zn_devchan_printf(reply, "error usage: memlcd attach CS W H sharp|jdi");
        return;
    }
    fresh.present = true;
    fresh.jdi = strcmp(argv[5], "jdi") == 0;
    fresh.width = static_cast<uint16_t>(w);
    fresh.height = static_cast<uint16_t>(h);
    fresh.rgb = static_cast<uint8_t *>(calloc(static_cast<size_t>(w) * h, 3));
    fresh.last_vcom = -1;
    fresh.state = ST_MODE;
    pthread_mutex_lock(&mx);
    free(lcd.rgb);
    free(lcd.trace.data);
    lcd = fresh;
    pthread_mutex_unlock(&mx);
    zn_spi_peer peer = {&lcd, spi_exchange, spi_idle};
    zn_spi_model_attach(&peer, "memlcd", ZN_SPI_CS_NONE, 0);
    if (!watched) {
        watched = zn_gpio_model_watch(static_cast<unsigned>(lcd.cs_port), cs_watch, &lcd);
    }
}

void memlcd_command(int argc, char **argv, zn_devchan_reply *reply) {
    const char *sub = argc > 1 ? argv[1] : "";
    if (strcmp(sub, "attach") == 0) {
        cmd_attach(argc, argv, reply);
        return;
    }
    pthread_mutex_lock(&mx);
    if (!lcd.present) {
        zn_devchan_printf(reply, "error no memlcd");
    } else if (strcmp(sub, "save") == 0 && argc > 2) {
        if (!zn_png_write_rgb(argv[2], lcd.rgb, lcd.width, lcd.height)) {
            zn_devchan_printf(reply, "error cannot write %s", argv[2]);
        }
    } else if (strcmp(sub, "stats") == 0) {
        zn_devchan_printf(reply, "ok frames=%u vcom_toggles=%u bad=%u", lcd.frames, lcd.vcom_toggles, lcd.bad);
    } else if (strcmp(sub, "trace") == 0) {
        zn_trace_reply(&lcd.trace, reply);
        if (argc > 2 && strcmp(argv[2], "clear") == 0) {
            zn_trace_clear(&lcd.trace);
        }
    } else {
        zn_devchan_printf(reply, "error usage: memlcd attach|save|stats|trace");
    }
    pthread_mutex_unlock(&mx);
}

}  // namespace

void memlcd_devchan(int argc, char **argv, struct zn_devchan_reply *reply) { memlcd_command(argc, argv, reply); }
