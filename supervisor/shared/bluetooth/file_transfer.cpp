// The Bluetooth file-transfer service: a command interpreter on the main thread, run from the
// workflow's background pass. Commands are assembled from received packets in a 1024-byte buffer;
// long reads and writes go on over several exchanges paced by the host. Each packet keeps the link
// it came from and every reply goes back to that link. Whatever way a transfer ends (finished, a
// new command, a protocol error, an oversize packet or a disconnect), its file is closed, the drive
// lock released and the FAT time override cleared.
#include "supervisor/shared/bluetooth/file_transfer.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "py/nlr.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/bluetooth/workflow_objects.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

namespace {

// Packets are appended to current_command until a handler finds its command complete. take_packet
// first checks that the packet fits what next_command and transfer allow, then dispatch runs the
// do_ handler chosen by the first byte, and the step it returns decides what follows: wait for
// more bytes, wait for the host's next pacing or data packet, or finish. A read or write keeps
// active_file, active_mount and the lock between packets, and end_transfer is the common way to
// release them. supervisor_start_bluetooth_file_transfer must succeed before the background pass
// does anything.
enum : uint8_t {
    READ = 0x10, READ_DATA = 0x11, READ_PACING = 0x12,
    WRITE = 0x20, WRITE_PACING = 0x21, WRITE_DATA = 0x22,
    DELETE = 0x30, DELETE_STATUS = 0x31,
    MKDIR = 0x40, MKDIR_STATUS = 0x41,
    LISTDIR = 0x50, LISTDIR_ENTRY = 0x51,
    MOVE = 0x60, MOVE_STATUS = 0x61,
};
enum : uint8_t { STATUS_OK = 1, STATUS_ERROR = 2, STATUS_NO_FILE = 3, STATUS_PROTOCOL = 4, STATUS_READ_ONLY = 5 };
// Values of next_command besides the awaited READ_PACING or WRITE_DATA; command bytes start at
// 0x10, so 0 and 1 cannot be mistaken for one.
enum : uint8_t { ANY_COMMAND = 0, MORE_BYTES = 1 };
// Anything but IDLE means that active_file is open.
enum transfer_t : uint8_t { IDLE, READING, WRITING };

// 5C3A0000-4669-6C65-5472-616E73666572, least significant byte first.
const uint8_t transfer_base_uuid[16] = {0x72, 0x65, 0x66, 0x73, 0x6e, 0x61, 0x72, 0x54,
                                        0x65, 0x6c, 0x69, 0x46, 0x00, 0x00, 0x3a, 0x5c};

bleio_service_obj_t transfer_service;
bleio_uuid_obj_t transfer_service_uuid, version_uuid, transfer_uuid;
bleio_characteristic_obj_t version_characteristic, transfer_characteristic;
zn_obj_list_t transfer_characteristic_list;
zn_obj_t transfer_characteristic_items[2];
bleio_packet_buffer_obj_t transfer_packets;
uint8_t transfer_ring[544];
uint8_t transfer_outgoing[2][512];
bool started;

alignas(8) uint8_t current_command[1024];
// Number of bytes assembled so far, and so the place where the next packet lands; 0 means the next
// packet starts a command.
volatile size_t current_offset;
uint8_t next_command;
bool running;
transfer_t transfer;
FIL active_file;
fs_user_mount_t *active_mount;
bool lock_held;
// Final size of the file being written, as announced by the WRITE command; offsets and data sizes
// are checked against it.
size_t total_write_length;
// The host's modification time after rounding, repeated in each successful pacing reply of the
// write.
uint64_t _truncated_time;
struct bt_conn *sender;

// Built byte by byte, least significant first, so the address needs no alignment: 0x34 0x12 gives
// 0x1234.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t *p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Writes a reply piece to the sender, in pieces no longer than one notification; false when it
// could not be sent (no subscribed host, the link dropped, an interrupt).
bool send(const uint8_t *data, size_t len) {
    while (len > 0) {
        zn_int_t room = common_hal_bleio_packet_buffer_get_outgoing_packet_length(&transfer_packets);
        // Pieces sent before a failure stay sent; the rest of the reply is dropped.
        if (room <= 0) {
            return false;
        }
        size_t piece = len < static_cast<size_t>(room) ? len : static_cast<size_t>(room);
        if (common_hal_bleio_packet_buffer_write(&transfer_packets, data, piece, nullptr, 0) < 0) {
            return false;
        }
        data += piece;
        len -= piece;
    }
    return true;
}

void send_status(uint8_t command, uint8_t status, size_t len) {
    // Bytes after the status are zero; len says how many of the 20 go out.
    uint8_t reply[20] = {command, status};
    send(reply, len);
}

// Ends the read or write in progress, whatever its state.
void end_transfer(void) {
    // Closing comes first: it writes the directory entry, which must happen while the drive is
    // still locked and the time override still holds. Calling this again when idle does nothing
    // harmful, as each resource is checked before its release.
    if (transfer != IDLE) {
        f_close(&active_file);
    }
    if (lock_held) {
        filesystem_unlock(active_mount);
        lock_held = false;
    }
    if (transfer == WRITING) {
        override_fattime(0);
    }
    transfer = IDLE;
    active_mount = nullptr;
}

void finish(bool changed_files) {
    next_command = ANY_COMMAND;
    current_offset = 0;
    // Undoes the suspension made by take_packet. Unfinished commands skip this function, so
    // reloads stay held off between their packets; the trigger has to come after the resume.
    autoreload_resume(AUTORELOAD_SUSPEND_BLE);
    if (changed_files) {
        autoreload_trigger();
    }
}

void abandon(void) {
    // A write cut short keeps the bytes already stored, but no reload is triggered for them.
    end_transfer();
    finish(false);
}

// The native FAT volume holding an absolute path, and the path inside it; null otherwise.
fs_user_mount_t *resolve(const char *path, const char **inside) {
    // inside is left unset on this path, so callers test the result before using it.
    if (path[0] != '/') {
        return nullptr;
    }
    fs_user_mount_t *fs = filesystem_for_path(path, inside);
    return filesystem_native_fatfs(fs) ? fs : nullptr;
}

void drop_trailing_slash(char *path, size_t len) {
    // "/lib/" with length 5 becomes "/lib", while the root "/" has length 1 and is kept.
    if (len > 1 && path[len - 1] == '/') {
        path[len - 1] = '\0';
    }
}

// What a handler did with the bytes so far.
enum step_t { NEED_MORE, CONTINUES, DONE, DONE_CHANGED };

// A command's header and path are complete (the path then NUL-terminated in place).
bool have(size_t needed) {
    // Handlers limit the path length before calling this, which keeps needed at 1023 or less: a
    // WRITE path of 1003 bytes after its 20-byte header puts the NUL in the last byte of the
    // buffer.
    if (current_offset < needed) {
        return false;
    }
    current_command[needed] = '\0';
    return true;
}

void fill_read_header(uint8_t *h, uint8_t status, uint32_t chunk_offset, uint32_t total, uint32_t size) {
    memset(h, 0, 16);
    h[0] = READ_DATA;
    h[1] = status;
    put32(h + 4, chunk_offset);
    put32(h + 8, total);
    put32(h + 12, size);
}

// Sends data_size bytes of the open file from chunk_offset after its header; a file that yields
// fewer bytes is padded, so the announced size is always what follows. Closes the file at its end.
step_t send_chunk(uint32_t chunk_offset, uint32_t chunk_size, size_t piece) {
    uint32_t total = static_cast<uint32_t>(f_size(&active_file));
    // An offset at or past the end gives 0 instead of wrapping below zero; the host then gets a
    // header without data and the read ends.
    uint32_t data_size = chunk_offset < total ? total - chunk_offset : 0;
    if (data_size > chunk_size) {
        data_size = chunk_size;
    }
    uint8_t header[16];
    fill_read_header(header, STATUS_OK, chunk_offset, total, data_size);
    send(header, sizeof header);
    bool readable = f_lseek(&active_file, chunk_offset) == FR_OK;
    // Large enough for both piece sizes used by the callers, 16 and 20.
    uint8_t buf[20];
    for (uint32_t left = data_size; left > 0;) {
        UINT want = static_cast<UINT>(left < piece ? left : piece), got = 0;
        if (!readable || f_read(&active_file, buf, want, &got) != FR_OK || got == 0) {
            // After one failure the file is not read again in this chunk; the remaining bytes are
            // all zeros.
            readable = false;
            memset(buf, 0, want);
            got = want;
        }
        if (!send(buf, got)) {
            break;
        }
        left -= got;
    }
    // Added in 64 bits so that a large offset cannot wrap. With 1000 bytes in the file, a chunk of
    // 400 from offset 0 stops at 400 and waits for pacing; one of 400 from offset 600 reaches 1000
    // and ends the read.
    if (static_cast<uint64_t>(chunk_offset) + data_size < total) {
        next_command = READ_PACING;
        current_offset = 0;
        return CONTINUES;
    }
    end_transfer();
    return DONE;
}

step_t do_read(void) {
    // The fixed part is 12 bytes: path length at 2, offset at 4, chunk size at 8. Nothing may be
    // parsed before it has arrived.
    if (current_offset < 12) {
        return NEED_MORE;
    }
    uint16_t path_length = get16(current_command + 2);
    // Refused as soon as the header is in, because a path this long is not accepted however many
    // packets follow.
    if (path_length >= 1008) {
        uint8_t h[16];
        fill_read_header(h, STATUS_ERROR, 0, 0, 0);
        send(h, 16);
        return DONE;
    }
    if (!have(12u + path_length)) {
        return NEED_MORE;
    }
    const char *inside;
    fs_user_mount_t *fs = resolve(reinterpret_cast<char *>(current_command + 12), &inside);
    if (fs == nullptr || f_open(&fs->fatfs, &active_file, inside, FA_READ) != FR_OK) {
        uint8_t h[16];
        fill_read_header(h, STATUS_ERROR, 0, 0, 0);
        send(h, 16);
        return DONE;
    }
    // Set only after the open succeeded, so end_transfer does not close a file that was not
    // opened. Reading takes no drive lock.
    transfer = READING;
    active_mount = fs;
    return send_chunk(get32(current_command + 4), get32(current_command + 8), 16);
}

step_t do_read_pacing(void) {
    if (current_offset < 12) {
        return NEED_MORE;
    }
    // The file is still open from do_read, as take_packet lets this command through only while
    // READING. The offset comes from the host, so chunks may be repeated or skipped.
    return send_chunk(get32(current_command + 4), get32(current_command + 8), 20);
}

void send_write_pacing(uint8_t status, uint32_t offset, uint32_t free_space) {
    uint8_t reply[20] = {WRITE_PACING, status};
    // On an error everything after the status stays zero. On success the last field tells the host
    // how many bytes to send next.
    if (status == STATUS_OK) {
        put32(reply + 4, offset);
        put64(reply + 8, _truncated_time);
        put32(reply + 16, free_space);
    }
    send(reply, sizeof reply);
}

uint32_t next_free_space(uint32_t offset) {
    // offset must not exceed the total, which do_write_data has checked. With a total of 1300 and
    // offset 1024, the host may send 276 bytes.
    uint32_t left = static_cast<uint32_t>(total_write_length) - offset;
    return left < 512 ? left : 512;
}

step_t do_write(void) {
    if (current_offset < 20) {
        return NEED_MORE;
    }
    uint16_t path_length = get16(current_command + 2);
    if (path_length >= 1004) {
        send_write_pacing(STATUS_ERROR, 0, 0);
        return DONE_CHANGED;
    }
    if (!have(20u + path_length)) {
        return NEED_MORE;
    }
    uint32_t offset = get32(current_command + 4);
    total_write_length = get32(current_command + 16);
    const char *inside;
    fs_user_mount_t *fs = resolve(reinterpret_cast<char *>(current_command + 20), &inside);
    // An offset equal to the total is allowed and handled below as a write with no data.
    if (fs == nullptr || offset > total_write_length) {
        send_write_pacing(STATUS_ERROR, 0, 0);
        return DONE_CHANGED;
    }
    // Refusal of the lock is reported as read-only, and nothing has been opened or changed yet.
    if (!filesystem_lock(fs)) {
        send_write_pacing(STATUS_READ_ONLY, 0, 0);
        return DONE_CHANGED;
    }
    active_mount = fs;
    lock_held = true;
    uint32_t fattime;
    _truncated_time = truncate_time(get64(current_command + 8), &fattime);
    // Must precede the open, since creating a new file already stamps it with the current FAT
    // time.
    override_fattime(fattime);
    // FA_OPEN_ALWAYS keeps the contents of an existing file, so a write can resume at an offset;
    // surplus old bytes are cut off only at the end.
    if (f_open(&fs->fatfs, &active_file, inside, FA_WRITE | FA_OPEN_ALWAYS) != FR_OK) {
        // Cleaned up by hand because transfer is still IDLE here, and end_transfer clears the time
        // override only when WRITING.
        override_fattime(0);
        filesystem_unlock(fs);
        lock_held = false;
        active_mount = nullptr;
        send_write_pacing(STATUS_ERROR, 0, 0);
        return DONE_CHANGED;
    }
    transfer = WRITING;
    // The first piece stops at a 512-byte boundary, so that later ones can start on one: offset
    // 700 leaves 1024 - 700 = 324 bytes, offset 1024 a full 512.
    uint32_t to_boundary = 512 - offset % 512;
    uint32_t free_space = static_cast<uint32_t>(total_write_length) - offset;
    if (free_space > to_boundary) {
        free_space = to_boundary;
    }
    // Happens when offset equals the total, as for an empty file: no data will follow, so the file
    // gets its final length now.
    if (free_space == 0) {
        f_lseek(&active_file, offset);
        f_truncate(&active_file);
        // Closed before the reply is built, so success is announced only once the drive is
        // released.
        end_transfer();
    }
    send_write_pacing(STATUS_OK, offset, free_space);
    if (free_space != 0) {
        next_command = WRITE_DATA;
        current_offset = 0;
        return CONTINUES;
    }
    // The reply goes out before finish triggers a reload.
    common_hal_bleio_packet_buffer_flush(&transfer_packets);
    return DONE_CHANGED;
}

step_t do_write_data(void) {
    if (current_offset < 12) {
        return NEED_MORE;
    }
    uint32_t offset = get32(current_command + 4);
    uint32_t data_size = get32(current_command + 8);
    // The order matters: offset is compared first, so the subtraction in the last test cannot
    // wrap. The largest data size, 1011, fills the buffer to 12 + 1011 = 1023 bytes.
    if (data_size >= 1012 || offset > total_write_length || data_size > total_write_length - offset) {
        end_transfer();
        send_write_pacing(STATUS_ERROR, 0, 0);
        return DONE_CHANGED;
    }
    // A piece may span several packets; nothing is written to the file until all of it is here.
    if (current_offset < 12 + data_size) {
        return NEED_MORE;
    }
    UINT written = 0;
    // A full volume is not an error code in FatFs: f_write returns FR_OK with fewer bytes written,
    // hence the last test.
    if (f_lseek(&active_file, offset) != FR_OK ||
        f_write(&active_file, current_command + 12, data_size, &written) != FR_OK || written < data_size) {
        end_transfer();
        send_write_pacing(STATUS_ERROR, 0, 0);
        return DONE_CHANGED;
    }
    offset += data_size;
    if (offset == total_write_length) {
        // The file position is at the total after the write, so this drops what remains of a
        // longer old file: 2000 old bytes with a new total of 1300 become 1300.
        f_truncate(&active_file);
        end_transfer();
        send_write_pacing(STATUS_OK, offset, 0);
        common_hal_bleio_packet_buffer_flush(&transfer_packets);
        return DONE_CHANGED;
    }
    // The host sends the next piece only after this reply, which keeps it within the space
    // granted.
    send_write_pacing(STATUS_OK, offset, next_free_space(offset));
    next_command = WRITE_DATA;
    current_offset = 0;
    return CONTINUES;
}

// Replies with the command's 2-byte status (and waits for it to go out when all went well).
step_t reply_status(uint8_t command, FRESULT res, bool write_protect_is_read_only) {
    uint8_t status = res == FR_OK ? STATUS_OK
                     : (write_protect_is_read_only && res == FR_WRITE_PROTECTED) ? STATUS_READ_ONLY
                                                                                  : STATUS_ERROR;
    send_status(command, status, 2);
    if (status == STATUS_OK) {
        common_hal_bleio_packet_buffer_flush(&transfer_packets);
    }
    // Failures return this too, so finish triggers a reload whatever the status was.
    return DONE_CHANGED;
}

step_t do_delete(void) {
    if (current_offset < 4) {
        return NEED_MORE;
    }
    uint16_t path_length = get16(current_command + 2);
    if (path_length >= 1020) {
        send_status(DELETE_STATUS, STATUS_ERROR, 2);
        return DONE_CHANGED;
    }
    if (!have(4u + path_length)) {
        return NEED_MORE;
    }
    const char *path = reinterpret_cast<char *>(current_command + 4);
    // Relative paths are refused before the file system is asked.
    FRESULT res = path[0] == '/' ? supervisor_workflow_delete_recursive(path) : FR_NO_PATH;
    return reply_status(DELETE_STATUS, res, false);
}

step_t do_mkdir(void) {
    if (current_offset < 16) {
        return NEED_MORE;
    }
    uint16_t path_length = get16(current_command + 2);
    // The reply starts out as a failure with zero time; only success replaces the status and fills
    // in the time.
    uint8_t reply[16] = {MKDIR_STATUS, STATUS_ERROR};
    if (path_length >= 1008) {
        send(reply, sizeof reply);
        return DONE_CHANGED;
    }
    if (!have(16u + path_length)) {
        return NEED_MORE;
    }
    char *path = reinterpret_cast<char *>(current_command + 16);
    // Allowed only after have has ended the path with a NUL. path_length is not updated and must
    // not be used for the path from here on.
    drop_trailing_slash(path, path_length);
    uint32_t fattime;
    uint64_t truncated = truncate_time(get64(current_command + 8), &fattime);
    FRESULT res = path[0] == '/' ? supervisor_workflow_mkdir(fattime, path) : FR_NO_PATH;
    if (res == FR_OK) {
        reply[1] = STATUS_OK;
        put64(reply + 8, truncated);
    }
    send(reply, sizeof reply);
    if (res == FR_OK) {
        common_hal_bleio_packet_buffer_flush(&transfer_packets);
    }
    return DONE_CHANGED;
}

void send_listdir_header(const uint8_t *h) {
    zn_int_t room = common_hal_bleio_packet_buffer_get_outgoing_packet_length(&transfer_packets);
    // One packet when it fits; otherwise the split falls at byte 16, just before the time field,
    // so no field is cut in two by it.
    if (room >= 28) {
        send(h, 28);
    } else {
        send(h, 16);
        send(h + 16, 12);
    }
}

void listdir_record(uint8_t *h, uint8_t status, uint32_t number, uint32_t count) {
    memset(h, 0, 28);
    h[0] = LISTDIR_ENTRY;
    h[1] = status;
    put32(h + 4, number);
    put32(h + 8, count);
}

uint64_t fat_to_ns(WORD date, WORD time) {
    // The date holds years since 1980, month and day in 7, 4 and 5 bits, and the time counts
    // seconds in twos. Date 0x5821 is 44, 1, 1, so 1 January 2024; time 0x6000 is 12:00:00.
    uint32_t seconds = timeutils_seconds_since_1970((date >> 9) + 1980u, (date >> 5) & 15u, date & 31u, time >> 11,
                                                    (time >> 5) & 63u, (time & 31u) * 2u);
    // Widened before multiplying, since nanoseconds overflow 32 bits after about four seconds.
    return static_cast<uint64_t>(seconds) * 1000000000ull;
}

step_t do_listdir(void) {
    if (current_offset < 4) {
        return NEED_MORE;
    }
    uint8_t h[28];
    // With nobody to send to, the directory is not even opened.
    if (common_hal_bleio_packet_buffer_get_outgoing_packet_length(&transfer_packets) < 0) {
        return DONE;
    }
    uint16_t path_length = get16(current_command + 2);
    if (path_length >= 1020) {
        listdir_record(h, STATUS_ERROR, 0, 0);
        send_listdir_header(h);
        return DONE;
    }
    if (!have(4u + path_length)) {
        return NEED_MORE;
    }
    char *path = reinterpret_cast<char *>(current_command + 4);
    drop_trailing_slash(path, path_length);
    const char *inside;
    fs_user_mount_t *fs = resolve(path, &inside);
    FF_DIR dir;
    if (fs == nullptr || f_opendir(&fs->fatfs, &dir, inside) != FR_OK) {
        listdir_record(h, STATUS_NO_FILE, 0, 0);
        send_listdir_header(h);
        return DONE;
    }
    FILINFO fno;
    // Each record carries the total number of entries, so the directory is walked once to count
    // and a second time to send.
    uint32_t count = 0;
    while (f_readdir(&dir, &fno) == FR_OK && fno.fname[0] != '\0') {
        count++;
    }
    f_rewinddir(&dir);
    for (uint32_t i = 0; i < count; i++) {
        // Should the second walk find fewer entries than the first, the listing just stops early;
        // the closing record is still sent.
        if (f_readdir(&dir, &fno) != FR_OK || fno.fname[0] == '\0') {
            break;
        }
        size_t name_len = strnlen(fno.fname, sizeof fno.fname);
        listdir_record(h, STATUS_OK, i, count);
        bool is_dir = (fno.fattrib & AM_DIR) != 0;
        put16(h + 2, static_cast<uint32_t>(name_len));
        put32(h + 12, is_dir ? 1 : 0);
        put64(h + 16, fat_to_ns(fno.fdate, fno.ftime));
        put32(h + 24, is_dir ? 0 : static_cast<uint32_t>(fno.fsize));
        send_listdir_header(h);
        // Names follow their record in pieces of up to 4 bytes: "main.py" goes as 4 and 3. The
        // host knows where a name ends from the length in its record.
        for (size_t k = 0; k < name_len; k += 4) {
            send(reinterpret_cast<const uint8_t *>(fno.fname) + k, name_len - k < 4 ? name_len - k : 4);
        }
    }
    f_closedir(&dir);
    // A record whose number equals the count closes the list; an empty directory sends this one
    // alone, with 0 and 0.
    listdir_record(h, STATUS_OK, count, count);
    send_listdir_header(h);
    return DONE;
}

step_t do_move(void) {
    if (current_offset < 6) {
        return NEED_MORE;
    }
    size_t old_length = get16(current_command + 2);
    size_t new_length = get16(current_command + 4);
    // Header, both paths and the separator then take at most 6 + 1016 + 1 = 1023 bytes, leaving
    // room for the final NUL.
    if (old_length + new_length > 1016) {
        send_status(MOVE_STATUS, STATUS_ERROR, 2);
        return DONE_CHANGED;
    }
    if (current_offset < 6 + old_length + 1 + new_length) {
        return NEED_MORE;
    }
    char *old_path = reinterpret_cast<char *>(current_command + 6);
    // One separator byte lies between the paths and is overwritten with a NUL. With lengths 5 and
    // 6 the old path is at bytes 6 to 10, the NUL at 11 and the new path at 12 to 17.
    char *new_path = old_path + old_length + 1;
    old_path[old_length] = '\0';
    new_path[new_length] = '\0';
    FRESULT res = old_path[0] == '/' && new_path[0] == '/' ? supervisor_workflow_move(old_path, new_path) : FR_NO_PATH;
    return reply_status(MOVE_STATUS, res, true);
}

step_t dispatch(void) {
    // Runs again from the first byte after each packet of a long command, so handlers must not
    // change anything before they have all their bytes.
    switch (current_command[0]) {
        case READ: return do_read();
        case READ_PACING: return do_read_pacing();
        case WRITE: return do_write();
        case WRITE_DATA: return do_write_data();
        case DELETE: return do_delete();
        case MKDIR: return do_mkdir();
        case LISTDIR: return do_listdir();
        case MOVE: return do_move();
        default: return DONE;
    }
}

// Commands that open an exchange have a zero low digit, such as 0x10 or 0x20; 0x12 and 0x22 go on
// with one.
bool is_continuation(uint8_t command) { return (command & 0x0f) != 0; }

// One received packet of len bytes, already at current_command + current_offset.
void take_packet(size_t len) {
    // Meaningful only when this packet starts a command; otherwise it is a byte from the middle of
    // one.
    uint8_t first = current_command[current_offset];
    bool starts = current_offset == 0;
    autoreload_suspend(AUTORELOAD_SUSPEND_BLE);
    current_offset = current_offset + len;
    if (starts && (next_command == READ_PACING || next_command == WRITE_DATA) && is_continuation(first) &&
        first != next_command) {
        // Saved first because abandon resets next_command; the error names the packet that was
        // awaited, not the one that came.
        uint8_t expected = next_command;
        abandon();
        send_status(expected, STATUS_PROTOCOL, 2);
        return;
    }
    if (starts && !is_continuation(first)) {
        end_transfer();  // a new command abandons a read or write in progress
    } else if (starts && ((first == READ_PACING && transfer != READING) ||
                          (first == WRITE_DATA && transfer != WRITING) || (first != READ_PACING && first != WRITE_DATA))) {
        // A continuation with nothing of its kind in progress, or an unknown command byte.
        bool known = first == READ_PACING || first == WRITE_DATA;
        abandon();
        if (known) {
            send_status(first, STATUS_PROTOCOL, 2);
        }
        return;
    }
    step_t step = dispatch();
    // For CONTINUES nothing is left to do: the handler has already set next_command and emptied
    // the buffer.
    if (step == NEED_MORE) {
        next_command = MORE_BYTES;
    } else if (step == DONE || step == DONE_CHANGED) {
        finish(step == DONE_CHANGED);
    }
}

}  // namespace

uint64_t truncate_time(uint64_t ns, uint32_t *fattime) {
    int64_t seconds = static_cast<int64_t>(ns) / 1000000000;
    // Times before 1980 (or after the calendar's end) have no FAT form: they are stamped with the
    // nearest one.
    int64_t clamped = seconds < 315532800 ? 315532800 : seconds > 4102444798 ? 4102444798 : seconds;
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(static_cast<uint32_t>(clamped), &tm);
    *fattime = static_cast<uint32_t>(tm.tm_year - 1980) << 25 | static_cast<uint32_t>(tm.tm_mon) << 21 |
               static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
               static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec) >> 1;
    // FAT times have two-second steps, so odd seconds are rounded down: 5 s comes back as
    // 4000000000 ns. The host is given this rounded value.
    return static_cast<uint64_t>((seconds / 2) * 2 * 1000000000);
}

void supervisor_start_bluetooth_file_transfer(void) {
    // Lets supervisor_start_bluetooth be tried again after a later step failed, without
    // registering the service twice.
    if (started) {
        return;
    }
    workflow_uuid(&transfer_service_uuid, 0xF1C4, nullptr);
    workflow_static_list(&transfer_characteristic_list, transfer_characteristic_items, 2);
    workflow_service(&transfer_service, &transfer_service_uuid, &transfer_characteristic_list);
    static const uint8_t version[4] = {4, 0, 0, 0};
    workflow_uuid(&version_uuid, 0x0100, transfer_base_uuid);
    // The version can be read on an open link, while the transfer characteristic below needs an
    // encrypted one.
    workflow_characteristic(&version_characteristic, &transfer_service, &version_uuid, CHAR_PROP_READ,
                            SECURITY_MODE_OPEN, SECURITY_MODE_NO_ACCESS, 4, true, version, 4);
    workflow_uuid(&transfer_uuid, 0x0200, transfer_base_uuid);
    workflow_characteristic(&transfer_characteristic, &transfer_service, &transfer_uuid,
                            CHAR_PROP_READ | CHAR_PROP_NOTIFY | CHAR_PROP_WRITE_NO_RESPONSE, SECURITY_MODE_ENC_NO_MITM,
                            SECURITY_MODE_ENC_NO_MITM, 512, false, version, 0);
    transfer_packets.base.type = &bleio_packet_buffer_type;
    _common_hal_bleio_packet_buffer_construct(&transfer_packets, &transfer_characteristic, transfer_ring,
                                              sizeof transfer_ring, transfer_outgoing[0], transfer_outgoing[1], 512);
    transfer_packets.workflow_only = true;
    // Set last: if a step above raises an exception, the background pass keeps ignoring the
    // service.
    started = true;
}

// One received packet (test entry as well as the path of the background pass): a packet that
// does not fit in the rest of the command buffer is dropped and the assembly reset.
void supervisor_bluetooth_file_transfer_receive(const uint8_t *data, size_t len) {
    // An empty packet has no first byte for take_packet to look at.
    if (len == 0) {
        return;
    }
    if (len > sizeof current_command - current_offset) {
        abandon();
        return;
    }
    memcpy(current_command + current_offset, data, len);
    take_packet(len);
}

void supervisor_bluetooth_file_transfer_background(void) {
    // A nested call returns at once, because it would share the command buffer and state with the
    // pass in progress.
    if (!started || running) {
        return;
    }
    running = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (;;) {
            struct bt_conn *from;
            // Worked out anew for each packet, as take_packet moves current_offset; the packet is
            // read straight into its place.
            size_t room = sizeof current_command - current_offset;
            zn_int_t len = bleio_packet_buffer_readinto_from(&transfer_packets, current_command + current_offset, room,
                                                             &from);
            if (len == 0) {
                break;
            }
            if (len < 0) {
                abandon();  // too long for what is left of the command buffer
                continue;
            }
            if (from == nullptr) {
                continue;  // its link is gone
            }
            if (from != sender && (current_offset != 0 || transfer != IDLE)) {
                // Another host's packet: what the first one left unfinished is abandoned.
                memmove(current_command, current_command + current_offset, static_cast<size_t>(len));
                // Comes after the move, which still needs current_offset to find the packet; the
                // packet now sits at the start of the buffer as a fresh command.
                abandon();
            }
            sender = from;
            transfer_packets.conn = from;  // replies go back to the sender
            take_packet(static_cast<size_t>(len));
        }
        nlr_pop();
    } else {
        // An exception from any handler arrives here; the transfer is cleaned up and the service
        // stays usable for the next pass.
        abandon();
    }
    running = false;
}

void supervisor_bluetooth_file_transfer_disconnected(void) {
    // Also lifts the reload suspension that a half-received command leaves behind.
    abandon();
    sender = nullptr;
}
