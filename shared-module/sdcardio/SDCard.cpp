// SD card in SPI mode: commands with CRC7, data blocks with start tokens, multi-block writes
// left open between calls so that consecutive writes continue them.
//
// Every operation takes the bus lock for its duration, sets the card's clock and mode 0 and
// selects the card; at the end it deselects the card, gives it 8 clocks and unlocks the bus.
#include <string.h>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/sdcardio/SDCard.h"
#include "shared-bindings/util.h"
#include "supervisor/port.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr size_t BLOCK = 512;
constexpr uint32_t READY_TIMEOUT_MS = 300, RESPONSE_TIMEOUT_MS = 500, INIT_TIMEOUT_MS = 500, LOCK_TIMEOUT_MS = 250;
constexpr uint8_t TOKEN_DATA = 0xFE, TOKEN_MULTI_WRITE = 0xFC, TOKEN_STOP = 0xFD;
constexpr int ETIMEDOUT_ = 116, EIO_ = 5;

// Wraps the array in a struct so that make_ones can return it by value and the table can be built
// at compile time.
struct Ones {
    uint8_t b[BLOCK];
};
constexpr Ones make_ones() {
    Ones o{};
    for (uint8_t &x : o.b) {
        x = 0xFF;
    }
    return o;
}
// What the bus sends while it reads from the card.
constexpr Ones ones = make_ones();

// The select line is active low: false selects the card, true releases it.
void set_cs(sdcardio_sdcard_obj_t *self, bool value) {
    common_hal_digitalio_digitalinout_set_value(static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(self->cs)), value);
}

// SPI receives only while it sends, so ones are sent to keep the card's input idle; a command
// would begin with a 0 bit. len must not exceed BLOCK, the size of that table.
bool spi_read(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    return common_hal_busio_spi_transfer(self->bus, ones.b, buf, len);
}

bool spi_write(sdcardio_sdcard_obj_t *self, const uint8_t *buf, size_t len) {
    return common_hal_busio_spi_write(self->bus, buf, len);
}

// Reads bytes until accept(byte) or the timeout; the byte, or -1.
template <typename F>
int wait_byte(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms, F accept) {
    // The deadline is checked after the read, so at least one byte is fetched however late the
    // call runs. A failed transfer and a timeout both end as -1.
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    do {
        uint8_t b;
        if (!spi_read(self, &b, 1)) {
            return -1;
        }
        if (accept(b)) {
            return b;
        }
    } while (supervisor_ticks_ms64() < deadline);
    return -1;
}

// A busy card holds its data line low, so a full 0xFF byte means that it can take the next command
// or block.
bool wait_ready(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms) {
    return wait_byte(self, timeout_ms, [](uint8_t b) { return b == 0xFF; }) >= 0;
}

// The remainder is kept in the upper seven bits of the byte, so the polynomial x^7 + x^3 + 1
// (0x09) appears shifted left once, as 0x12. The last shift moves the result down to bits 0 to 6.
uint8_t crc7(const uint8_t *p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        for (int k = 0; k < 8; k++) {
            bool feedback = ((b ^ crc) & 0x80) != 0;
            crc = static_cast<uint8_t>(crc << 1);
            if (feedback) {
                crc ^= 0x12;
            }
            b = static_cast<uint8_t>(b << 1);
        }
    }
    return crc >> 1;
}

// Ends an open multi-block write. The flag is cleared before anything is sent, so the write counts
// as closed even when the card does not answer. Success means that the busy signal was seen to
// start; its end is awaited by wait_ready in the next command that asks for it.
int stop_transmission(sdcardio_sdcard_obj_t *self) {
    self->in_cmd25 = false;
    static const uint8_t stop[2] = {TOKEN_STOP, 0xFF};
    spi_write(self, stop, 2);
    return wait_byte(self, RESPONSE_TIMEOUT_MS, [](uint8_t b) { return b == 0x00; }) < 0 ? -EIO_ : 0;
}

// One command; R1 (>= 0) or a negative errno.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t index, uint32_t arg, uint8_t *response, size_t response_len, bool data_block,
        bool wait) {
    // While a multi-block write is open the card expects a data or stop token, not a command
    // frame, so the write is closed first.
    if (self->in_cmd25 && stop_transmission(self) != 0) {
        return -EIO_;
    }
    uint8_t frame[6] = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24), static_cast<uint8_t>(arg >> 16),
                        static_cast<uint8_t>(arg >> 8), static_cast<uint8_t>(arg), 0};
    // The CRC sits above a final 1 bit. For command 0 with argument 0 the CRC is 0x4A, so the last
    // byte is 0x95.
    frame[5] = static_cast<uint8_t>(crc7(frame, 5) << 1 | 1);
    // The wait is skipped for CMD0, where init_card does its own and ignores the result, and for
    // CMD12, sent while the card may still be streaming data.
    if (wait && !wait_ready(self, READY_TIMEOUT_MS)) {
        return -ETIMEDOUT_;
    }
    spi_write(self, frame, 6);
    // R1 has its top bit clear, while the idle line reads 0xFF, so filler bytes before the reply
    // are passed over.
    int r1 = wait_byte(self, RESPONSE_TIMEOUT_MS, [](uint8_t b) { return (b & 0x80) == 0; });
    if (r1 < 0) {
        return -EIO_;
    }
    // Without a response buffer the command ends at R1, and data_block has no effect.
    if (response == nullptr) {
        return r1;
    }
    // R1 is not examined before this wait. A card that refuses a read and sends no data token
    // therefore ends in -EIO_ after the response timeout.
    if (data_block && wait_byte(self, RESPONSE_TIMEOUT_MS, [](uint8_t b) { return b == TOKEN_DATA; }) < 0) {
        return -EIO_;
    }
    // The block's CRC is clocked out of the card but not compared.
    uint8_t crc[2];
    if (!spi_read(self, response, response_len) || (data_block && !spi_read(self, crc, 2))) {
        return -EIO_;
    }
    return r1;
}

// On true the caller holds the bus lock with the card selected and must finish with
// extraclock_and_unlock_bus. On false the lock is not held and nothing needs undoing. A
// deinitialised card, whose bus is null, also gives false.
bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr || !common_hal_busio_spi_wait_for_lock(self->bus, LOCK_TIMEOUT_MS)) {
        return false;
    }
    // With no VM running, only a card marked persistent_mount may be used. The lock has been taken
    // by now, so it is given back here.
    if (!vm_is_running() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    // Set on each use, since other users of the bus may have changed it and the rate rises once
    // the card is initialised.
    common_hal_busio_spi_configure(self->bus, static_cast<uint32_t>(self->baudrate), 0, 0, 8);
    set_cs(self, false);
    return true;
}

// The order matters: a card lets go of its data output only on clocks that follow the deselect,
// and that must happen before another user can take the bus.
void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    set_cs(self, true);
    uint8_t b = 0xFF;
    spi_write(self, &b, 1);
    common_hal_busio_spi_unlock(self->bus);
}

// Version 2 cards: poll ACMD41 with the high-capacity bit, then read the capacity bit of the OCR.
zn_rom_error_text_t init_v2(sdcardio_sdcard_obj_t *self) {
    uint8_t ocr[4];
    uint64_t deadline = supervisor_ticks_ms64() + INIT_TIMEOUT_MS;
    for (;;) {
        // Each round takes at least the 50 ms delay, so the 500 ms limit allows about ten polls.
        if (supervisor_ticks_ms64() >= deadline) {
            return ZN_ERROR_TEXT("timeout waiting for v2 card");
        }
        zn_hal_delay_ms(50);
        cmd(self, 58, 0, ocr, 4, false, true);
        // CMD55 makes the next command an application command, so nothing may be sent between it
        // and 41.
        cmd(self, 55, 0, nullptr, 0, false, true);
        // R1 is 1 while the card is still initialising and 0 when it is done. Errors, which are
        // negative, are simply polled again until the deadline.
        if (cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0) {
            break;
        }
    }
    cmd(self, 58, 0, ocr, 4, false, true);
    // A set capacity bit means that commands take block numbers, so the multiplier becomes 1;
    // otherwise cdv keeps the 512 set by the constructor.
    if (ocr[0] & 0x40) {
        self->cdv = 1;
    }
    return nullptr;
}

// Version 1 cards: ACMD41 (an application command, so CMD55 first); a card that does not know
// it (illegal command) is initialised with CMD1.
zn_rom_error_text_t init_v1(sdcardio_sdcard_obj_t *self) {
    bool use_cmd1 = false;
    uint64_t deadline = supervisor_ticks_ms64() + INIT_TIMEOUT_MS;
    for (;;) {
        if (supervisor_ticks_ms64() >= deadline) {
            return ZN_ERROR_TEXT("timeout waiting for v1 card");
        }
        int r;
        if (use_cmd1) {
            r = cmd(self, 1, 0, nullptr, 0, false, true);
        } else {
            cmd(self, 55, 0, nullptr, 0, false, true);
            r = cmd(self, 41, 0, nullptr, 0, false, true);
            // The sign test is needed because a negative errno can have the same bit set: -116 &
            // 0x04 is 4. R1 = 5, idle plus illegal command, switches to CMD1 for all later rounds.
            use_cmd1 = r > 0 && (r & 0x04) != 0;
        }
        if (r == 0) {
            return nullptr;
        }
    }
}

zn_rom_error_text_t read_capacity(sdcardio_sdcard_obj_t *self) {
    uint8_t c[16];
    if (cmd(self, 9, 0, c, 16, true, true) != 0) {
        return ZN_ERROR_TEXT("no response from SD card");
    }
    // The top two bits give the layout of the register, and the size fields lie in different
    // places in each.
    switch (c[0] >> 6) {
        case 1:
            // The 22-bit size counts units of 512 KiB, less one, and each unit is 1024 sectors. A
            // field of 0x3B37 (15159) gives 15160 << 10 = 15523840 sectors.
            self->sectors = ((static_cast<uint32_t>(c[7] & 0x3F) << 16 | c[8] << 8 | c[9]) + 1) << 10;
            return nullptr;
        case 0: {
            uint32_t c_size = static_cast<uint32_t>(c[6] & 3) << 10 | c[7] << 2 | c[8] >> 6;
            uint32_t c_size_mult = static_cast<uint32_t>(c[9] & 3) << 1 | c[10] >> 7;
            uint32_t read_bl_len = c[5] & 0x0F;
            // The card counts blocks of 2^read_bl_len bytes, and the >> 9 turns their size into
            // sectors. With c_size 3999, c_size_mult 7 and read_bl_len 10 this is 4000 * (2 << 9)
            // = 4096000.
            self->sectors = (c_size + 1) * (((1u << read_bl_len) >> 9) << (c_size_mult + 2));
            return nullptr;
        }
        default:
            return ZN_ERROR_TEXT("SD card CSD format not supported");
    }
}

zn_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    // Locking the bus selected the card, but the start-up clocks must arrive while it is
    // deselected. Ten bytes give 80 clocks, above the 74 that a card needs; CMD0 with the select
    // low then puts it in SPI mode.
    set_cs(self, true);
    spi_write(self, ones.b, 10);
    set_cs(self, false);
    int i = 0;
    for (; i < 5; i++) {
        wait_ready(self, READY_TIMEOUT_MS);
        // The answer 1 means idle with no error bits. Up to five tries are made, each sent even if
        // the card did not look ready.
        if (cmd(self, 0, 0, nullptr, 0, false, false) == 1) {
            break;
        }
    }
    if (i == 5) {
        return ZN_ERROR_TEXT("no SD card");
    }
    uint8_t r7[4];
    int r = cmd(self, 8, 0x1AA, r7, 4, false, true);
    // Only R1 decides the version: 1 means that the card knows CMD8, and 5 adds the
    // illegal-command bit of an older card. The four bytes in r7 are read but not examined.
    zn_rom_error_text_t err = r == 1 ? init_v2(self)
                                 : r == 5 ? init_v1(self)
                                          : ZN_ERROR_TEXT("couldn't determine SD card version");
    if (err == nullptr) {
        err = read_capacity(self);
    }
    if (err == nullptr && cmd(self, 16, BLOCK, nullptr, 0, false, true) != 0) {
        err = ZN_ERROR_TEXT("can't set 512 block size");
    }
    return err;
}

int read_many(sdcardio_sdcard_obj_t *self, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    // Turns a block number into the card's own address: block 3 is sent as 1536 when cdv is 512
    // and as 3 when it is 1.
    int r = cmd(self, 18, start_block * static_cast<uint32_t>(self->cdv), nullptr, 0, false, true);
    bool failed = false;
    if (r >= 0) {
        for (uint32_t i = 0; i < nblocks; i++, buf += BLOCK) {
            uint8_t crc[2];
            if (wait_byte(self, RESPONSE_TIMEOUT_MS, [](uint8_t b) { return b == TOKEN_DATA; }) < 0 ||
                !spi_read(self, buf, BLOCK) || !spi_read(self, crc, 2)) {
                // Remembered separately because r is about to take the reply to CMD12. Leaving the
                // loop rather than returning makes sure that the card is still told to stop.
                failed = true;
                break;
            }
        }
    }
    r = cmd(self, 12, 0, nullptr, 0, true, false);
    // The byte after CMD12 is a stuff byte: skip it to the real R1.
    while (r > 0) {
        uint8_t b;
        if (!spi_read(self, &b, 1) || (b & 0x80) != 0) {
            break;
        }
        r = b;
    }
    return failed ? -EIO_ : r;
}

int write_blocks(sdcardio_sdcard_obj_t *self, const uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    // A write that starts where the open one ended needs no new command: after 8 blocks at 100, a
    // write at 108 sends only data. For another address cmd closes the open write before it sends
    // CMD25.
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r = cmd(self, 25, start_block * static_cast<uint32_t>(self->cdv), nullptr, 0, false, true);
        if (r < 0) {
            return r;
        }
        if (r != 0) {
            // The card refused the command (an address out of range): no write is open, and
            // the data must not go out as if one were.
            return -EIO_;
        }
        self->in_cmd25 = true;
    }
    self->next_block = start_block;
    // Filler in place of a checksum: cards in SPI mode ignore the data CRC unless checking is
    // turned on, which nothing here does.
    static const uint8_t crc[2] = {0xFF, 0xFF};
    for (uint32_t i = 0; i < nblocks; i++, buf += BLOCK) {
        if (!wait_ready(self, READY_TIMEOUT_MS)) {
            // Forgetting the open write makes the next call begin with a fresh CMD25.
            self->in_cmd25 = false;
            return -ETIMEDOUT_;
        }
        uint8_t token = TOKEN_MULTI_WRITE;
        spi_write(self, &token, 1);
        spi_write(self, buf, BLOCK);
        spi_write(self, crc, 2);
        // Bit 4 clear and bit 0 set mark a data response. 0xE5 matches and its low five bits are
        // 0x05, accepted; 0xEB matches too but gives 0x0B, an error. The wait that follows lasts
        // until the card stops holding the line at 0x00.
        int response = wait_byte(self, RESPONSE_TIMEOUT_MS, [](uint8_t b) { return (b & 0x11) == 0x01; });
        if (response < 0 || (response & 0x1F) != 0x05 ||
            wait_byte(self, RESPONSE_TIMEOUT_MS, [](uint8_t b) { return b != 0x00; }) < 0) {
            self->in_cmd25 = false;
            return -EIO_;
        }
        self->next_block++;
    }
    // No stop token is sent, so the write stays open until another command, a sync or a deinit
    // closes it.
    return 0;
}

// A byte-addressed card takes 32-bit byte addresses: blocks whose address does not fit would wrap
// round to other blocks of the card.
bool addressable(const sdcardio_sdcard_obj_t *self, uint32_t start_block, uint32_t nblocks) {
    // The sum is made in 64 bits, and the end is exclusive, so it may equal 2^32. With cdv 512,
    // block 8388607 is the last one accepted.
    uint64_t end = (static_cast<uint64_t>(start_block) + nblocks) * static_cast<uint32_t>(self->cdv);
    return end <= (static_cast<uint64_t>(1) << 32);
}

// Reads or writes nblocks blocks from start_block with the bus held for the whole transfer: 0, or
// a negative error.
int transfer_blocks(zn_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks, bool write) {
    sdcardio_sdcard_obj_t *self = static_cast<sdcardio_sdcard_obj_t *>(ZN_OBJ_TO_PTR(self_in));
    if (nblocks == 0) {
        return 0;
    }
    if (!addressable(self, start_block, nblocks)) {
        return -EIO_;
    }
    if (!lock_and_configure_bus(self)) {
        return -ETIMEDOUT_;
    }
    int r;
    if (write) {
        r = write_blocks(self, buf, start_block, nblocks);
    } else if (nblocks == 1) {
        // A single block uses CMD17, which ends by itself, so no CMD12 is needed.
        r = cmd(self, 17, start_block * static_cast<uint32_t>(self->cdv), buf, BLOCK, true, true);
    } else {
        r = read_many(self, buf, start_block, nblocks);
    }
    // Reached after success and failure alike, so the lock is not kept after an error.
    extraclock_and_unlock_bus(self);
    return r;
}

}  // namespace

// Returns null on success or the error text when the card cannot be initialised, and raises when
// the bus cannot be locked. Both failures leave bus null, which marks the object as deinitialised.
zn_rom_error_text_t common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
                                                              zn_obj_t cs_pin, int baudrate) {
    self->bus = bus;
    self->persistent_mount = false;
    bool port_heap = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    self->cs = digitalinout_protocol_from_pin(cs_pin, ZN_QSTR_cs, false, port_heap, &self->own_cs);
    digitalinout_switch_to_output(self->cs, true, DRIVE_MODE_PUSH_PULL);
    self->cdv = BLOCK;
    // Cards are identified at a slow clock; the caller's rate takes effect only after init_card
    // succeeds.
    self->baudrate = 250000;
    self->sectors = 0;
    self->in_cmd25 = false;
    if (!lock_and_configure_bus(self)) {
        // own_cs limits the clean-up to a chip-select object that belongs to this card; one
        // supplied by the caller is left alone.
        if (self->own_cs) {
            digitalinout_deinit(self->cs);
            velvaneio_free_obj(ZN_OBJ_TO_PTR(self->cs));
        }
        self->bus = nullptr;
        zn_raise_OSError(11);
    }
    zn_rom_error_text_t err = init_card(self);
    extraclock_and_unlock_bus(self);
    if (err == nullptr) {
        self->baudrate = baudrate;
        return nullptr;
    }
    if (self->own_cs) {
        digitalinout_deinit(self->cs);
        velvaneio_free_obj(ZN_OBJ_TO_PTR(self->cs));
        self->own_cs = false;
    }
    self->bus = nullptr;
    return err;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) { return self->bus == nullptr; }

void common_hal_sdcardio_check_for_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        raise_deinited_error();
    }
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) { return self->sectors; }

// Closes an open write so that the card can finish storing its data. With none open it only takes
// and releases the bus; after deinit it returns -ETIMEDOUT_.
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        return -ETIMEDOUT_;
    }
    int r = self->in_cmd25 ? stop_transmission(self) : 0;
    extraclock_and_unlock_bus(self);
    return r;
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    // Must come before bus is cleared, since closing an open write needs the bus. The result is
    // dropped, so deinit completes even if the card is gone.
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    if (self->own_cs) {
        digitalinout_deinit(self->cs);
        velvaneio_free_obj(ZN_OBJ_TO_PTR(self->cs));
        self->own_cs = false;
    }
}

int sdcardio_sdcard_readblocks(zn_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    return transfer_blocks(self_in, buf, start_block, nblocks, false);
}

int sdcardio_sdcard_writeblocks(zn_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    return transfer_blocks(self_in, buf, start_block, nblocks, true);
}

bool sdcardio_sdcard_ioctl(zn_obj_t self_in, uint32_t cmd_, uint32_t arg, uint32_t *out) {
    sdcardio_sdcard_obj_t *self = static_cast<sdcardio_sdcard_obj_t *>(ZN_OBJ_TO_PTR(self_in));
    *out = 0;
    switch (cmd_) {
        // Deinit through the block-device interface only syncs: the card object keeps its bus and
        // pin and stays usable.
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            return common_hal_sdcardio_sdcard_sync(self) == 0;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            // Called from inside the FAT kit, whose frames must not be jumped over: a card that was
            // deinitialised answers nothing (a disk error) instead of raising.
            if (self->bus == nullptr) {
                return false;
            }
            *out = self->sectors;
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = BLOCK;
            return true;
        default:
            return false;
    }
}

void sdcardio_init(void) {}
void automount_sd_card(void) {}
