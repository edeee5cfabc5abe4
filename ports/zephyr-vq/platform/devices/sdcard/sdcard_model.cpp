// Simulated SD card in SPI mode, backed by an image file (test tooling of the host board).
//
// The card joins the SPI bus on a chip-select line and answers only while that line is low.
// It counts the clocks seen with the card deselected: CMD0 is obeyed only after at least 74 of
// them, and puts the card into SPI mode and the idle state. Every command frame is checked (start
// bits, end bit, CRC7); the answer R1 follows after 1 to 8 bytes of 0xFF. Supported: CMD0, CMD1
// (cards of the "mmc" kind only), CMD8 (version 2 cards; version 1 cards answer "illegal
// command"), CMD9 (CSD, as a data block), CMD12 (a stuff byte, R1, then busy), CMD16, CMD17/18
// (single and multiple block read, data token and CRC16), CMD24/25 (single and multiple block
// write, data response and busy), CMD55/ACMD41 (idle for a configurable number of polls), CMD58
// (OCR with the capacity bit), CMD59. High-capacity cards take block addresses, standard ones
// byte addresses. Addresses past the end give the parameter-error bit, unknown commands the
// illegal-command bit.
//
// Faults to inject: "nocard" (MISO stays high), "busy" (the card holds MISO low), "reject"
// (written blocks get a CRC-error data response), "csd" (a CSD of an unknown structure version).
//
// Trace entries: "MS:cmdN:FRAME:FREQ" for every command frame received (FRAME in hex).
// Images past 2 GiB from this 32-bit process: 64-bit file offsets.
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zephyr/kernel.h>

#include "../device_trace.h"
#include "../spi/spi_model.h"

namespace {

constexpr uint8_t R1_IDLE = 0x01, R1_ILLEGAL = 0x04, R1_CRC = 0x08, R1_PARAM = 0x40;
constexpr size_t BLOCK = 512;

enum class Phase : uint8_t {
    COMMAND,      // waiting for a command frame
    WRITE_ONE,    // CMD24: waiting for the 0xFE token
    WRITE_MANY,   // CMD25: waiting for 0xFC or 0xFD
    WRITE_DATA,   // receiving a block (and its CRC)
    READ_MANY,    // CMD18: streaming blocks until CMD12
};

struct Card {
    bool attached;
    int fd;
    uint64_t blocks;
    bool high_capacity, v1, mmc;
    int init_polls;  // ACMD41 (or CMD1) polls answered "idle" before the card is ready
    // faults
    bool nocard, stuck_busy, reject, bad_csd;
    // state
    uint32_t idle_clocks;
    bool spi_mode, idle, app_cmd;
    int polls_left;
    Phase phase;
    uint8_t frame[6];
    uint8_t frame_len;
    uint32_t commands;  // frames received, for the varying response delay
    // bytes queued for MISO
    uint8_t out[BLOCK + 32];
    size_t out_len, out_pos;
    uint32_t busy_bytes;  // 0x00 bytes to send after the queue
    // multi-block read / block write
    uint64_t block_addr;
    bool write_many;
    uint8_t data[BLOCK + 2];
    size_t data_len;
    zn_trace trace;
};

pthread_mutex_t card_mx = PTHREAD_MUTEX_INITIALIZER;
Card card;

uint8_t crc7(const uint8_t *p, size_t n) {
    uint8_t crc = 0;  // the 7-bit register in bits 1-7
    for (size_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        for (int k = 0; k < 8; k++) {
            bool feedback = ((b ^ crc) & 0x80) != 0;
            crc = static_cast<uint8_t>(crc << 1);
            if (feedback) {
                crc ^= 0x12;  // x^3 + 1, shifted to the register's place
            }
            b = static_cast<uint8_t>(b << 1);
        }
    }
    return crc >> 1;
}

// CRC16 (x^16 + x^12 + x^5 + 1) of the data blocks, a byte at a time from a table.
struct Crc16Table {
    uint16_t t[256];
};
constexpr Crc16Table make_crc16_table() {
    Crc16Table table{};
    for (unsigned i = 0; i < 256; i++) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; k++) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table.t[i] = crc;
    }
    return table;
}
constexpr Crc16Table crc16_table = make_crc16_table();

uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc = static_cast<uint16_t>((crc << 8) ^ crc16_table.t[((crc >> 8) ^ p[i]) & 0xFF]);
    }
    return crc;
}

void queue(uint8_t b) {
    if (card.out_len < sizeof card.out) {
        card.out[card.out_len++] = b;
    }
}

void reset_queue() {
    card.out_len = card.out_pos = 0;
    card.busy_bytes = 0;
}

// 1 to 8 bytes of 0xFF before an answer, varying from command to command.
void queue_delay() {
    for (uint32_t i = 0; i <= card.commands % 8; i++) {
        queue(0xFF);
    }
}

uint8_t r1(uint8_t bits) { return static_cast<uint8_t>(bits | (card.idle ? R1_IDLE : 0)); }

void queue_r1(uint8_t bits) {
    reset_queue();
    queue_delay();
    queue(r1(bits));
}

// A data block: a short delay, the start token, the data and its CRC16.
void queue_block(const uint8_t *p, size_t n) {
    queue(0xFF);
    queue(0xFE);
    if (card.out_len + n <= sizeof card.out) {
        memcpy(card.out + card.out_len, p, n);
        card.out_len += n;
    }
    uint16_t crc = crc16(p, n);
    queue(static_cast<uint8_t>(crc >> 8));
    queue(static_cast<uint8_t>(crc));
}

bool read_image_block(uint64_t block, uint8_t *buf) {
    ssize_t r = pread(card.fd, buf, BLOCK, static_cast<off_t>(block * BLOCK));
    if (r < 0) {
        return false;
    }
    memset(buf + r, 0, BLOCK - static_cast<size_t>(r));
    return true;
}

void make_csd(uint8_t c[16]) {
    memset(c, 0, 16);
    if (card.high_capacity) {
        uint32_t c_size = static_cast<uint32_t>(card.blocks / 1024 - 1);
        c[0] = 0x40;
        c[5] = 0x59;  // read block length 512
        c[7] = static_cast<uint8_t>((c_size >> 16) & 0x3F);
        c[8] = static_cast<uint8_t>(c_size >> 8);
        c[9] = static_cast<uint8_t>(c_size);
    } else {
        // (C_SIZE + 1) << (C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes, with mult 7, length 9.
        uint32_t c_size = static_cast<uint32_t>(card.blocks / 512 - 1);
        c[5] = 0x59;
        c[6] = static_cast<uint8_t>((c_size >> 10) & 3);
        c[7] = static_cast<uint8_t>(c_size >> 2);
        c[8] = static_cast<uint8_t>((c_size & 3) << 6);
        c[9] = 0x03;  // C_SIZE_MULT high bits (7 = 0b111: 2 bits here, 1 in c[10])
        c[10] = 0x80;
    }
    if (card.bad_csd) {
        c[0] = 0x80;
    }
    c[15] = static_cast<uint8_t>(crc7(c, 15) << 1 | 1);
}

// The block an address names, or false when it lies outside the card (or is not aligned).
bool address_block(uint32_t arg, uint64_t *block) {
    uint64_t b = card.high_capacity ? arg : arg / BLOCK;
    if ((!card.high_capacity && arg % BLOCK != 0) || b >= card.blocks) {
        return false;
    }
    *block = b;
    return true;
}

void start_read_many() {
    uint8_t buf[BLOCK];
    if (card.block_addr >= card.blocks || !read_image_block(card.block_addr, buf)) {
        queue(0xFF);
        queue(0x08);  // data error token: out of range
        card.phase = Phase::COMMAND;
        return;
    }
    queue_block(buf, BLOCK);
    card.block_addr++;
}

void init_poll() {
    if (card.polls_left > 0) {
        card.polls_left--;
    } else {
        card.idle = false;
    }
    queue_r1(0);
}

void command(uint8_t index, uint32_t arg, bool app) {
    uint64_t block;
    bool ready = !card.idle;
    switch (index) {
        case 0:
            card.idle = true;
            card.polls_left = card.init_polls;
            queue_r1(0);
            return;
        case 1:
            if (card.mmc) {
                init_poll();
                return;
            }
            break;
        case 8:
            if (card.v1 || card.mmc) {
                break;
            }
            queue_r1(0);
            queue(0);
            queue(0);
            queue(static_cast<uint8_t>((arg >> 8) & 0x0F));
            queue(static_cast<uint8_t>(arg));
            return;
        case 41:
            if (app && !card.mmc) {
                init_poll();
                return;
            }
            break;
        case 55:
            card.app_cmd = true;
            queue_r1(0);
            return;
        case 58:
            queue_r1(0);
            queue(static_cast<uint8_t>((ready ? 0x80 : 0) | (ready && card.high_capacity ? 0x40 : 0)));
            queue(0xFF);
            queue(0x80);
            queue(0x00);
            return;
        case 59:
            queue_r1(0);
            return;
        case 9:
            if (ready) {
                uint8_t c[16];
                make_csd(c);
                queue_r1(0);
                queue_block(c, 16);
                return;
            }
            break;
        case 16:
            if (ready) {
                queue_r1(arg == BLOCK || (!card.high_capacity && arg >= 1 && arg <= BLOCK) ? 0 : R1_PARAM);
                return;
            }
            break;
        case 12:
            queue_r1(0);
            return;
        case 17:
        case 18:
        case 24:
        case 25:
            if (!ready) {
                break;
            }
            if (!address_block(arg, &block)) {
                queue_r1(R1_PARAM);
                return;
            }
            queue_r1(0);
            card.block_addr = block;
            if (index == 17) {
                uint8_t buf[BLOCK];
                if (read_image_block(block, buf)) {
                    queue_block(buf, BLOCK);
                }
            } else if (index == 18) {
                card.phase = Phase::READ_MANY;
                start_read_many();
            } else {
                card.write_many = index == 25;
                card.phase = index == 25 ? Phase::WRITE_MANY : Phase::WRITE_ONE;
            }
            return;
        default:
            break;
    }
    queue_r1(R1_ILLEGAL);
}

void frame_complete() {
    const uint8_t *f = card.frame;
    uint8_t index = f[0] & 0x3F;
    uint32_t arg = static_cast<uint32_t>(f[1]) << 24 | f[2] << 16 | f[3] << 8 | f[4];
    card.commands++;
    bool app = card.app_cmd;
    card.app_cmd = false;
    if (!card.spi_mode && index != 0) {
        return;  // not in SPI mode yet: only CMD0 is heard
    }
    if (index == 0 && card.idle_clocks < 74) {
        return;  // powered up without the 74 clocks: not ready for CMD0
    }
    if ((f[5] & 1) == 0 || (f[5] >> 1) != crc7(f, 5)) {
        queue_r1(R1_CRC);
        return;
    }
    card.spi_mode = true;
    if (card.phase == Phase::READ_MANY) {
        // Only CMD12 ends the stream: a stuff byte, R1, then busy.
        if (index != 12) {
            return;
        }
        card.phase = Phase::COMMAND;
        reset_queue();
        queue(0x3F);
        queue(0x00);
        card.busy_bytes = 3;
        return;
    }
    command(index, arg, app);
}

bool write_block() {
    if (card.block_addr >= card.blocks) {
        return false;
    }
    ssize_t w = pwrite(card.fd, card.data, BLOCK, static_cast<off_t>(card.block_addr * BLOCK));
    card.block_addr++;
    return w == static_cast<ssize_t>(BLOCK);
}

// A byte received while a write waits for its token, or while a block comes in.
void write_byte(uint8_t mosi) {
    if (card.phase == Phase::WRITE_DATA) {
        card.data[card.data_len++] = mosi;
        if (card.data_len < BLOCK + 2) {
            return;
        }
        bool ok = !card.reject && write_block();
        reset_queue();
        queue(ok ? 0xE5 : (card.reject ? 0xEB : 0xED));
        card.busy_bytes = 4;
        card.phase = card.write_many && ok ? Phase::WRITE_MANY : Phase::COMMAND;
        return;
    }
    if ((card.phase == Phase::WRITE_ONE && mosi == 0xFE) || (card.phase == Phase::WRITE_MANY && mosi == 0xFC)) {
        card.phase = Phase::WRITE_DATA;
        card.data_len = 0;
    } else if (card.phase == Phase::WRITE_MANY && mosi == 0xFD) {
        card.phase = Phase::COMMAND;
        reset_queue();
        queue(0xFF);
        card.busy_bytes = 8;
    } else if (mosi != 0xFF && card.phase == Phase::WRITE_ONE) {
        card.phase = Phase::COMMAND;  // anything but a token or filler ends the wait
    }
}

uint8_t next_out() {
    if (card.out_pos < card.out_len) {
        return card.out[card.out_pos++];
    }
    if (card.busy_bytes > 0) {
        card.busy_bytes--;
        return 0x00;
    }
    if (card.phase == Phase::READ_MANY) {
        reset_queue();
        start_read_many();
        return card.out_pos < card.out_len ? card.out[card.out_pos++] : 0xFF;
    }
    return 0xFF;
}

uint8_t exchange_byte(uint8_t mosi, uint32_t frequency) {
    if (card.nocard) {
        return 0xFF;  // no card: nothing drives MISO
    }
    if (card.stuck_busy) {
        return 0x00;
    }
    uint8_t miso = next_out();
    bool writing = card.phase == Phase::WRITE_ONE || card.phase == Phase::WRITE_MANY || card.phase == Phase::WRITE_DATA;
    if (writing && card.out_pos >= card.out_len && card.busy_bytes == 0) {
        write_byte(mosi);
    } else if (card.frame_len > 0 || (mosi & 0xC0) == 0x40) {
        card.frame[card.frame_len++] = mosi;
        if (card.frame_len == 6) {
            card.frame_len = 0;
            uint32_t ms = static_cast<uint32_t>(k_uptime_get());
            zn_trace_add(&card.trace, "%u:cmd%u:", ms, card.frame[0] & 0x3Fu);
            zn_trace_hex(&card.trace, card.frame, 6);
            char f[16];
            snprintf(f, sizeof f, ":%u", frequency);
            zn_trace_text(&card.trace, f);
            frame_complete();
        }
    }
    return miso;
}

void exchange(void *, const uint8_t *mosi, uint8_t *miso, size_t n, uint32_t frequency) {
    pthread_mutex_lock(&card_mx);
    for (size_t k = 0; k < n; k++) {
        miso[k] &= exchange_byte(mosi[k], frequency);
    }
    pthread_mutex_unlock(&card_mx);
}

void idle_clocks(void *, size_t nbytes) {
    pthread_mutex_lock(&card_mx);
    uint64_t c = card.idle_clocks + static_cast<uint64_t>(nbytes) * 8u;
    card.idle_clocks = c > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
    card.frame_len = 0;
    pthread_mutex_unlock(&card_mx);
}

// ---- Test channel: "sd ..." ----

void detach_locked() {
    if (card.attached) {
        close(card.fd);
        card.attached = false;
    }
}

// "sd attach PIN IMAGE [sdhc|sdsc] [v2|v1|mmc] [polls=N]"
void cmd_attach(int argc, char **argv, zn_devchan_reply *reply) {
    int port, line;
    if (argc < 4 || !zn_devchan_pin(argv[2], &port, &line)) {
        zn_devchan_printf(reply, "error usage: sd attach PIN IMAGE [sdhc|sdsc] [v2|v1|mmc] [polls=N]");
        return;
    }
    bool sdhc = true, v1 = false, mmc = false;
    long polls = 3;
    for (int i = 4; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "sdhc") == 0 || strcmp(a, "sdsc") == 0) {
            sdhc = a[2] == 'h';
        } else if (strcmp(a, "v1") == 0 || strcmp(a, "v2") == 0 || strcmp(a, "mmc") == 0) {
            v1 = strcmp(a, "v1") == 0;
            mmc = strcmp(a, "mmc") == 0;
        } else if (strncmp(a, "polls=", 6) != 0 || !zn_devchan_number(a + 6, 0, 1000000, &polls)) {
            zn_devchan_printf(reply, "error bad option %s", a);
            return;
        }
    }
    int fd = open(argv[3], O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        zn_devchan_printf(reply, "error cannot open image");
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    uint64_t blocks = static_cast<uint64_t>(st.st_size) / BLOCK;
    uint64_t unit = sdhc ? 1024 : 512;
    if (blocks == 0 || blocks % unit != 0 || (sdhc && blocks / unit > 0x400000) || (!sdhc && blocks / unit > 4096)) {
        close(fd);
        zn_devchan_printf(reply, "error image size must be a multiple of %s", sdhc ? "512 KiB" : "256 KiB (at most 2 GiB)");
        return;
    }
    pthread_mutex_lock(&card_mx);
    detach_locked();
    zn_trace trace = card.trace;
    card = Card{};
    card.trace = trace;
    zn_trace_clear(&card.trace);
    card.attached = true;
    card.fd = fd;
    card.blocks = blocks;
    card.high_capacity = sdhc;
    card.v1 = v1;
    card.mmc = mmc;
    card.init_polls = static_cast<int>(polls);
    card.idle = true;
    pthread_mutex_unlock(&card_mx);
    zn_spi_peer peer = {&card, exchange, idle_clocks};
    if (!zn_spi_model_attach(&peer, "sd", port, line)) {
        zn_devchan_printf(reply, "error bus full");
    }
}

void cmd_fault(int argc, char **argv, zn_devchan_reply *reply) {
    const char *f = argc > 2 ? argv[2] : "";
    pthread_mutex_lock(&card_mx);
    if (strcmp(f, "none") == 0) {
        card.nocard = card.stuck_busy = card.reject = card.bad_csd = false;
    } else if (strcmp(f, "nocard") == 0) {
        card.nocard = true;
    } else if (strcmp(f, "busy") == 0) {
        card.stuck_busy = true;
    } else if (strcmp(f, "reject") == 0) {
        card.reject = true;
    } else if (strcmp(f, "csd") == 0) {
        card.bad_csd = true;
    } else {
        zn_devchan_printf(reply, "error usage: sd fault none|nocard|busy|reject|csd");
    }
    pthread_mutex_unlock(&card_mx);
}

}  // namespace

void sd_devchan(int argc, char **argv, zn_devchan_reply *reply) {
    const char *sub = argc > 1 ? argv[1] : "";
    if (strcmp(sub, "attach") == 0) {
        cmd_attach(argc, argv, reply);
    } else if (strcmp(sub, "detach") == 0) {
        zn_spi_model_detach(&card);
        pthread_mutex_lock(&card_mx);
        detach_locked();
        pthread_mutex_unlock(&card_mx);
    } else if (strcmp(sub, "fault") == 0) {
        cmd_fault(argc, argv, reply);
    } else if (strcmp(sub, "trace") == 0) {
        pthread_mutex_lock(&card_mx);
        zn_trace_reply(&card.trace, reply);
        if (argc > 2 && strcmp(argv[2], "clear") == 0) {
            zn_trace_clear(&card.trace);
        }
        pthread_mutex_unlock(&card_mx);
    } else {
        zn_devchan_printf(reply, "error usage: sd attach|detach|fault|trace");
    }
}
