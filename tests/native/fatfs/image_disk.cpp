// Disk hooks of the FAT kit over ImageDisk (see image_disk.h).
#include "image_disk.h"

#include <cstdio>
#include <cstring>

// Serves the disk hooks from an image in memory and records what the FAT code does to it. Each
// hook turns the drive pointer into an ImageDisk and refuses a missing medium first; a write then
// checks protection, and reads and writes check the range before they copy. Counters and the
// out_of_range and cut flags stay set until a test resets them.
DWORD test_fattime = 0x49218571;  // 2016-09-01 16:43:34, the product's default
DWORD test_volid = 0x12345678;

bool ImageDisk::load(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (n < 0) {
        std::fclose(f);
        return false;
    }
    data.assign((size_t)n, 0);
    // An empty file counts as loaded and skips the read.
    bool ok = n == 0 || std::fread(data.data(), 1, (size_t)n, f) == (size_t)n;
    std::fclose(f);
    // Drops an incomplete last sector: 1300 bytes become 1024.
    data.resize(data.size() / 512 * 512);
    return ok;
}

bool ImageDisk::save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closing comes first so that it also happens after a failed write, and because buffered data
    // may only fail to reach the file here.
    return std::fclose(f) == 0 && ok;
}

static ImageDisk* disk_of(void* drv) { return static_cast<ImageDisk*>(drv); }

DSTATUS disk_initialize(void* drv) { return disk_status(drv); }

DSTATUS disk_status(void* drv) {
    ImageDisk* d = disk_of(drv);
    if (!d || d->noinit) return STA_NOINIT | STA_NODISK;
    return d->protect ? STA_PROTECT : 0;
}

DRESULT disk_read(void* drv, BYTE* buff, LBA_t sector, UINT count) {
    ImageDisk* d = disk_of(drv);
    if (!d || d->noinit) return RES_NOTRDY;
    // Added in 64 bits, as a 32-bit sum of a high sector and count could wrap round to a small
    // number and pass.
    if ((uint64_t)sector + count > d->sectors()) {
        d->out_of_range = true;
        return RES_PARERR;
    }
    std::memcpy(buff, d->data.data() + (size_t)sector * 512, (size_t)count * 512);
    d->reads += count;
    return RES_OK;
}

DRESULT disk_write(void* drv, const BYTE* buff, LBA_t sector, UINT count) {
    ImageDisk* d = disk_of(drv);
    if (!d || d->noinit) return RES_NOTRDY;
    if (d->protect) return RES_WRPRT;
    if ((uint64_t)sector + count > d->sectors()) {
        d->out_of_range = true;
        return RES_PARERR;
    }
    for (UINT i = 0; i < count; i++) {
        // Checked for each sector, so a request can be carried out in part: with a budget of 2, a
        // write of 5 stores two sectors and fails at the third. A negative budget skips both
        // checks.
        if (d->write_budget == 0) {
            d->cut = true;
            return RES_ERROR;  // the power is gone: nothing more reaches the medium
        }
        if (d->write_budget > 0) d->write_budget--;
        std::memcpy(d->data.data() + ((size_t)sector + i) * 512, buff + (size_t)i * 512, 512);
        d->writes++;
        if (d->write_log) d->write_log->push_back(sector + i);
    }
    return RES_OK;
}

DRESULT disk_ioctl(void* drv, BYTE cmd, void* buff) {
    ImageDisk* d = disk_of(drv);
    if (!d || d->noinit) return RES_NOTRDY;
    switch (cmd) {
        case CTRL_SYNC:
            d->syncs++;
            // Fails after a cut until a test clears the flag; raising the budget alone is not
            // enough.
            return d->cut ? RES_ERROR : RES_OK;
        case GET_SECTOR_COUNT:
            *(LBA_t*)buff = d->sectors();
            return RES_OK;
        case GET_SECTOR_SIZE:
            *(WORD*)buff = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *(DWORD*)buff = 1;
            return RES_OK;
        case CTRL_TRIM: {
            const LBA_t* r = (const LBA_t*)buff;
            // The range holds its first and last sector, both included. A bad one is only
            // recorded, and the data stays as it was.
            if (r[0] > r[1] || r[1] >= d->sectors()) d->out_of_range = true;
            d->trims++;
            return RES_OK;
        }
        default:
            return RES_PARERR;
    }
}

DWORD get_fattime(void) { return test_fattime; }
DWORD make_volid(void) { return test_volid; }
