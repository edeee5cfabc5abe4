// A block device over a disk image held in memory, for the FAT kit's tests: the disk hooks
// of the kit (disk_read, disk_write, disk_ioctl, ...) and get_fattime/make_volid act on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ff.h"

struct ImageDisk {
    std::vector<uint8_t> data;   // the image, a multiple of 512 bytes
    bool protect = false;        // report STA_PROTECT
    bool noinit = false;         // report STA_NOINIT (no medium)
    long write_budget = -1;      // sectors that may still be written; -1 = unlimited
    bool cut = false;            // a write was refused by the budget (a power cut happened)
    bool out_of_range = false;   // someone touched a sector outside the image
    unsigned long reads = 0, writes = 0, syncs = 0, trims = 0;
    std::vector<uint32_t>* write_log = nullptr;  // when set, the sectors written are noted here

    uint32_t sectors() const { return (uint32_t)(data.size() / 512); }
    bool load(const std::string& path);
    bool save(const std::string& path) const;
};

// Time stamp and serial number returned by the hooks (tests may change them).
extern DWORD test_fattime;
extern DWORD test_volid;
