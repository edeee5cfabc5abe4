// Volume services of the FAT kit: the sector window, FAT and allocation-bitmap access,
// cluster chains, mounting and validation of the boot record.
#include "ff_impl.h"

namespace ff {

namespace {
// Copied into fs->id at the end of each successful mount. validate compares that id with the one
// kept in an open object, so objects from an earlier mount are refused.
WORD mount_generation = 0;  // advances on each mount, so stale objects are detected

// Writes the window back to its sector (and to the second FAT when it holds a FAT sector).
FRESULT write_window(FATFS* fs) {
    // winsect must still name the sector whose data is in win, so callers write the window before
    // they move it.
    LBA_t wsect = fs->winsect;
    if (disk_write(fs->drv, fs->win, wsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // The subtraction relies on unsigned arithmetic: a sector before fatbase wraps to a huge value
    // and fails the test. With fatbase 32 and fsize 100, sectors 32 to 131 are copied to 132 to
    // 231, while sector 10 is written once.
    if (wsect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        if (disk_write(fs->drv, fs->win, wsect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}
}  // namespace

// Costs nothing when the window is unchanged, so it can be called freely before any step that
// needs the disk to be up to date.
FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    return write_window(fs);
}

// All metadata access goes through this single buffer. A call may replace its contents, so
// pointers into win and values not yet copied out are lost when another sector is loaded. Code
// that changes win must set wflag, or the change is dropped at the next move.
FRESULT move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    // Pending changes go out first, because the read below overwrites the buffer. If that write
    // fails, the window stays on the old sector.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // The buffer contents are unknown after a failed read. Forgetting the sector number makes
        // the next request read again instead of taking the early return above.
        fs->winsect = NO_SECT;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

DWORD fattime_now() { return get_fattime(); }

// Brings the medium up to date in three steps: the window, then the FAT32 free-space hints, then
// the driver's own cache. The driver sync comes last so that it covers the writes made before it.
FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // Bit 0 of fsi_flag means the hints have changed, and bit 7 means that FSInfo must not be
    // used. Only the combination 0x01 leads to an update; 0x81 is skipped.
    if (fs->fs_type == FS_FAT32 && (fs->fsi_flag & 0x81) == 1) {
        // Update the FSInfo sector (sector 1 of the volume).
        LBA_t fsi = fs->volbase + 1;
        res = move_window(fs, fsi);
        if (res != FR_OK) return res;
        // The three signatures are checked before writing, so a sector that is not an FSInfo
        // sector is left untouched.
        if (ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 &&
            ld32(fs->win + 508) == 0xAA550000) {
            st32(fs->win + 488, fs->free_clst);
            st32(fs->win + 492, fs->last_clst);
            res = write_window(fs);
            if (res != FR_OK) return res;
        }
        // Cleared even when the signatures did not match, so the sector is not examined again
        // until the counts change.
        fs->fsi_flag = 0;
    }
    if (disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Returns 0 for a cluster outside the volume, and callers must test for it where the number comes
// from the disk. With csize 8, cluster 5 starts at database + 24.
LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    // Data clusters are numbered from 2. For 0 and 1 the unsigned subtraction wraps to a huge
    // value, so the single comparison below rejects them too.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + (LBA_t)fs->csize * clst;
}

// Next cluster of a chain: 0xFFFFFFFF disk error, 1 bad argument, >= n_fatent end of chain
// (or a bad-cluster mark), 0 a free entry (a broken chain), else the next cluster.
DWORD get_fat(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // A FAT12 entry takes one and a half bytes. Cluster 4 starts at byte 6 and uses the
            // low 12 bits of bytes 6 and 7; cluster 5 starts at byte 7 and uses the high 12 bits
            // of bytes 7 and 8.
            UINT bc = clst + (clst / 2);
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return DISK_FAIL;
            UINT w = fs->win[bc % SS];
            bc++;
            // The two bytes can lie in different sectors: cluster 341 starts at byte 511 and ends
            // at byte 512. The first byte is already saved in w, so the window may move.
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return DISK_FAIL;
            w |= (UINT)fs->win[bc % SS] << 8;
            return (clst & 1) ? (w >> 4) : (w & 0xFFF);
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return DISK_FAIL;
            return ld16(fs->win + clst * 2 % SS);
        case FS_FAT32:
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return DISK_FAIL;
            // The top four bits are not part of the link, so they are masked off before the value
            // is compared with anything.
            return ld32(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
        case FS_EXFAT: {
            // An object flagged as contiguous has no usable FAT links, so the answer is worked out
            // from sclust and objsize. An object of 10000 bytes with 4096-byte clusters has 3
            // clusters: from sclust 10 the links are 11 and 12, and cluster 12 gives the end mark.
            if ((obj->stat & 2) && obj->objsize) {
                // Contiguous object: the chain is implied by its size.
                DWORD cofs = clst - obj->sclust;
                QWORD clen = (obj->objsize - 1) / ((QWORD)fs->csize * SS) + 1;
                // Tested before cofs is used, because cofs has wrapped when clst lies before the
                // start of the object.
                if (clst < obj->sclust) return 1;
                if ((QWORD)cofs + 1 < clen) return clst + 1;
                return 0x7FFFFFFF;
            }
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return DISK_FAIL;
            // Masking the top bit turns a stored 0xFFFFFFFF into 0x7FFFFFFF, so an end mark cannot
            // be confused with DISK_FAIL.
            return ld32(fs->win + clst * 4 % SS) & 0x7FFFFFFF;
        }
        default:
            return 1;
    }
}

// Stores one link in the window and marks it changed; it reaches the disk when the window moves or
// is synced. Callers pass 0xFFFFFFFF as the end mark for each FAT type, and the value is cut to
// the width of the entry.
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + (clst / 2);
            res = move_window(fs, fs->fatbase + bc / SS);
            if (res != FR_OK) return res;
            // Each FAT12 entry shares a byte with its neighbour, whose half must be kept. Writing
            // 0xABC to cluster 5 puts 0xC in the high half of byte 7 and 0xAB in byte 8; cluster 4
            // keeps the low half of byte 7.
            BYTE* p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((BYTE)val << 4)) : (BYTE)val;
            // Must be set before the next move_window, which may leave this sector and writes it
            // back only when it is flagged.
            fs->wflag = 1;
            bc++;
            res = move_window(fs, fs->fatbase + bc / SS);
            if (res != FR_OK) return res;
            p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((BYTE)(val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = move_window(fs, fs->fatbase + clst / (SS / 2));
            if (res != FR_OK) return res;
            st16(fs->win + clst * 2 % SS, (WORD)val);
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32:
        case FS_EXFAT: {
            res = move_window(fs, fs->fatbase + clst / (SS / 4));
            if (res != FR_OK) return res;
            BYTE* p = fs->win + clst * 4 % SS;
            // The top four bits of a FAT32 entry keep the value found on the disk. An exFAT entry
            // is stored with all 32 bits.
            if (fs->fs_type == FS_FAT32) val = (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000);
            st32(p, val);
            fs->wflag = 1;
            return FR_OK;
        }
        default:
            return FR_INT_ERR;
    }
}

// exFAT: sets or clears ncl bits of the allocation bitmap from cluster clst. Every bit must
// change (a bit already in the wanted state means a damaged volume: FR_INT_ERR).
FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD ncl, bool on) {
    // Written as a subtraction so that clst + ncl cannot overflow. ncl must be at least 1, since
    // the count is tested only after a bit has been changed.
    if (clst < 2 || clst >= fs->n_fatent || ncl > fs->n_fatent - clst) return FR_INT_ERR;
    clst -= 2;
    // Bit 0 of byte 0 stands for cluster 2. Cluster 20 becomes index 18, which is byte 2, mask
    // 0x04.
    LBA_t sect = fs->bitbase + clst / 8 / SS;
    UINT i = clst / 8 % SS;
    BYTE bm = (BYTE)(1 << (clst % 8));
    for (;;) {
        FRESULT res = move_window(fs, sect++);
        if (res != FR_OK) return res;
        do {
            do {
                if (((fs->win[i] & bm) != 0) == on) return FR_INT_ERR;
                fs->win[i] ^= bm;
                fs->wflag = 1;
                if (--ncl == 0) return FR_OK;
            } while (bm <<= 1);
            bm = 1;
        } while (++i < SS);
        i = 0;
    }
}

namespace {

// exFAT: first free cluster at or after clst (wrapping), 0 when none, DISK_FAIL on error.
DWORD find_bitmap(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) clst = 2;
    DWORD scl = clst, val = clst;
    for (;;) {
        // The sector is worked out again from val on each round, which serves both a step to the
        // next bitmap sector and the wrap to cluster 2.
        if (move_window(fs, fs->bitbase + (val - 2) / 8 / SS) != FR_OK) return DISK_FAIL;
        UINT i = (val - 2) / 8 % SS;
        BYTE bm = (BYTE)(1 << ((val - 2) % 8));
        do {
            do {
                if (!(fs->win[i] & bm)) return val;
                bm <<= 1;
                if (++val >= fs->n_fatent) {
                    // At the last cluster the search goes on from cluster 2. Setting bm to 0 and i
                    // to SS ends both inner loops, so the outer loop loads the first bitmap
                    // sector.
                    val = 2;
                    bm = 0;
                    i = SS;
                }
                // Back at the starting cluster, every bit has been seen once and none was clear.
                if (val == scl) return 0;
            } while (bm);
            bm = 1;
        } while (++i < SS);
    }
}

// Keeps the cached free count in step with allocation. An unknown count (0xFFFFFFFF) is above the
// limit and is left alone until f_getfree scans the volume.
void note_free(FATFS* fs, DWORD delta, bool freed) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        if (freed) {
            fs->free_clst += delta;
            // More free clusters than the volume has means the cached count was wrong. It becomes
            // unknown again, so the next f_getfree counts afresh.
            if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
        } else {
            fs->free_clst -= (delta <= fs->free_clst) ? delta : fs->free_clst;
        }
        fs->fsi_flag |= 1;
    }
}

}  // namespace

// exFAT: gives a contiguous object (no FAT chain) a FAT chain describing its clusters, so it
// can grow anywhere. The caller updates the directory entry (stat bit 2 is set).
FRESULT make_chained(FFOBJID* obj) {
    FATFS* fs = obj->fs;
    if (fs->fs_type != FS_EXFAT || !(obj->stat & 2)) return FR_OK;
    if (obj->sclust && obj->objsize) {
        QWORD bcs = (QWORD)fs->csize * SS;
        // Rounded up to whole clusters: 10000 bytes in 4096-byte clusters need 3 links, the last
        // being the end mark.
        QWORD ncl = (obj->objsize + bcs - 1) / bcs;
        if (obj->sclust < 2 || ncl > fs->n_fatent - obj->sclust) return FR_INT_ERR;
        for (DWORD i = 0; i < ncl; i++) {
            DWORD cl = obj->sclust + i;
            FRESULT res = put_fat(fs, cl, (i + 1 == ncl) ? 0xFFFFFFFF : cl + 1);
            if (res != FR_OK) return res;
        }
    }
    // Done after the links are written, because from here on get_fat follows the FAT instead of
    // computing the next cluster. An empty object gets the flag change alone.
    obj->stat = (BYTE)((obj->stat & ~2) | 4);
    return FR_OK;
}

// Frees the chain that starts at clst; pclst (when not 0) is the previous cluster, which
// becomes the end of the chain.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    FRESULT res;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    if (fs->fs_type == FS_EXFAT && (obj->stat & 2)) {
        res = make_chained(obj);  // uses the object's size, so callers shrink it afterwards
        if (res != FR_OK) return res;
    }
    // The kept part is ended before anything is freed, so it does not lead into clusters that are
    // already marked free.
    if (pclst) {
        res = put_fat(fs, pclst, 0xFFFFFFFF);
        if (res != FR_OK) return res;
    }
    // scl to ecl is the current run of adjacent clusters. Collecting a run lets the bitmap change
    // and the trim hint cover it in one call each. For the chain 5, 6, 7, 20 the runs are 5 to 7
    // and 20 to 20.
    DWORD scl = clst, ecl = clst;
    DWORD guard = fs->n_fatent;
    for (;;) {
        // The link must be read before the entry is cleared, or the rest of the chain could not be
        // found.
        DWORD nxt = get_fat(obj, clst);
        if (nxt == 1) return FR_INT_ERR;
        if (nxt == DISK_FAIL) return FR_DISK_ERR;
        if (nxt == 0) {
            if (fs->fs_type != FS_EXFAT) break;  // already free: a broken chain ends here
            // On exFAT the bitmap says whether a cluster is in use, so a zero link is taken as the
            // end and the cluster's bit is still cleared.
            nxt = 0x7FFFFFFF;
        }
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        note_free(fs, 1, true);
        if (ecl + 1 == nxt) {
            ecl = nxt;
        } else {
            if (fs->fs_type == FS_EXFAT) {
                res = change_bitmap(fs, scl, ecl - scl + 1, false);
                if (res != FR_OK) return res;
            }
            // The range is given as its first and last sector, both inclusive.
            LBA_t rt[2] = {clst2sect(fs, scl), clst2sect(fs, ecl) + fs->csize - 1};
            disk_ioctl(fs->drv, CTRL_TRIM, rt);  // a hint; the answer does not matter
            scl = ecl = nxt;
        }
        clst = nxt;
        if (clst >= fs->n_fatent) break;
        // A chain cannot have more clusters than the volume has entries, so reaching zero means
        // the links repeat.
        if (--guard == 0) return FR_INT_ERR;  // a loop
    }
    return FR_OK;
}

// Stretches the chain after clst (0: starts a new chain). Returns the new cluster, 0 when the
// volume is full, 1 on a damaged chain, DISK_FAIL on a disk error.
DWORD create_chain(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        // The hint may be unknown or out of range. Starting from 1 makes the search below begin at
        // cluster 2.
        if (scl == 0 || scl >= fs->n_fatent) scl = 1;
    } else {
        DWORD cs = get_fat(obj, clst);
        if (cs < 2) return 1;
        // Tested before the range check, because DISK_FAIL is also above n_fatent and would pass
        // for the end of the chain.
        if (cs == DISK_FAIL) return cs;
        if (cs < fs->n_fatent) return cs;  // already followed by a cluster
        // The search starts just after the current end, so a growing file tends to stay in
        // adjacent clusters.
        scl = clst;
    }
    if (fs->free_clst == 0) return 0;
    if (fs->fs_type == FS_EXFAT) {
        if (clst && (obj->stat & 2)) {
            // The new cluster may lie anywhere, which a contiguous object cannot express, so its
            // links are written out before it grows.
            if (make_chained(obj) != FR_OK) return 1;
        } else if (!clst) {
            obj->stat &= (BYTE)~2;  // new chains always have FAT links
        }
    }
    DWORD ncl;
    if (fs->fs_type == FS_EXFAT) {
        ncl = find_bitmap(fs, scl + 1 >= fs->n_fatent ? 2 : scl + 1);
        if (ncl == 0 || ncl == DISK_FAIL) return ncl;
        if (change_bitmap(fs, ncl, 1, true) != FR_OK) return DISK_FAIL;
        if (put_fat(fs, ncl, 0xFFFFFFFF) != FR_OK) return DISK_FAIL;
    } else {
        ncl = scl;
        for (;;) {
            ncl++;
            // The search wraps once round the volume. With n_fatent 10 and scl 7 it tries 8, 9,
            // then 2 to 7. When scl is 1, the pass began at 2 and has covered everything, so the
            // wrap itself means the volume is full.
            if (ncl >= fs->n_fatent) {
                ncl = 2;
                if (ncl > scl) return 0;
            }
            DWORD cs = get_fat(obj, ncl);
            if (cs == 0) break;
            if (cs == 1 || cs == DISK_FAIL) return cs;
            if (ncl == scl) return 0;
        }
        if (put_fat(fs, ncl, 0xFFFFFFFF) != FR_OK) return DISK_FAIL;
    }
    // The new cluster already carries its end mark, so the chain is never linked to an entry that
    // still reads as free.
    if (clst != 0) {
        if (put_fat(fs, clst, ncl) != FR_OK) return DISK_FAIL;
    }
    fs->last_clst = ncl;
    note_free(fs, 1, false);
    return ncl;
}

// Counts free clusters by reading the whole bitmap or FAT, which is slow on a large volume. The
// return value counts only when *res is FR_OK.
DWORD count_free_scan(FATFS* fs, FRESULT* res) {
    DWORD nfree = 0;
    *res = FR_OK;
    if (fs->fs_type == FS_EXFAT) {
        DWORD clst = fs->n_fatent - 2;
        LBA_t sect = fs->bitbase;
        UINT i = 0;
        do {
            if (i == 0) {
                *res = move_window(fs, sect++);
                if (*res != FR_OK) return 0;
            }
            // clst counts the clusters still to be examined, so the unused bits after the last
            // cluster in the final byte are not counted.
            for (UINT b = 8, bm = fs->win[i]; b && clst; b--, clst--) {
                if (!(bm & 1)) nfree++;
                bm >>= 1;
            }
            i = (i + 1) % SS;
        } while (clst);
        return nfree;
    }
    FFOBJID obj{};
    obj.fs = fs;
    // FAT12 entries can cross a sector border, so they are read through get_fat. The wider types
    // are read straight from the window below.
    if (fs->fs_type == FS_FAT12) {
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            DWORD stat = get_fat(&obj, clst);
            if (stat == DISK_FAIL) {
                *res = FR_DISK_ERR;
                return 0;
            }
            if (stat == 0) nfree++;
        }
        return nfree;
    }
    UINT esz = (fs->fs_type == FS_FAT16) ? 2 : 4;
    for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
        *res = move_window(fs, fs->fatbase + clst / (SS / esz));
        if (*res != FR_OK) return 0;
        const BYTE* p = fs->win + clst * esz % SS;
        if ((esz == 2 ? ld16(p) : (ld32(p) & 0x0FFFFFFF)) == 0) nfree++;
    }
    return nfree;
}

namespace {

// Classifies the sector in the window: 0 FAT boot record, 1 exFAT boot record, 2 a boot
// signature without a FAT boot record (an MBR perhaps), 3 neither, 4 disk error.
UINT check_fs(FATFS* fs, LBA_t sect) {
    // Anything pending in the window is dropped, and forgetting the sector forces a real read, so
    // the check sees what is on the medium now.
    fs->wflag = 0;
    fs->winsect = NO_SECT;
    if (move_window(fs, sect) != FR_OK) return 4;
    const BYTE* w = fs->win;
    bool sig = ld16(w + 510) == 0xAA55;
    if (sig && std::memcmp(w + 3, "EXFAT   ", 8) == 0) return 1;
    BYTE b = w[0];
    if (sig && (b == 0xEB || b == 0xE9 || b == 0xE8)) {
        UINT spc = w[13];
        // These are plausibility tests on the fields mount_fat depends on: sector size, a power of
        // two for the cluster size, reserved sectors, one or two FATs, and a sector count and FAT
        // size given in either their 16-bit or 32-bit field.
        if (ld16(w + 11) == SS && spc && !(spc & (spc - 1)) && ld16(w + 14) != 0 &&
            (w[16] == 1 || w[16] == 2) && (ld16(w + 19) != 0 || ld32(w + 32) != 0) &&
            (ld16(w + 22) != 0 || ld32(w + 36) != 0)) {
            return 0;
        }
    }
    return sig ? 2 : 3;
}

// Finds the boot record of the volume: FR_OK with *base set, or an error.
FRESULT find_volume(FATFS* fs, LBA_t* base, UINT* fmt, QWORD dev_sectors) {
    UINT f = check_fs(fs, 0);
    if (f == 4) return FR_DISK_ERR;
    // Part 0 accepts a volume that starts at sector 0, or else the first partition with a usable
    // boot record. Parts 1 to 4 name one entry of the partition table.
    if (fs->part == 0 && f <= 1) {
        *base = 0;
        *fmt = f;
        return FR_OK;
    }
    if (f == 3) return FR_NO_FILESYSTEM;
    if (fs->part > 4) return FR_NO_FILESYSTEM;
    // An MBR: look at its partition entries.
    LBA_t starts[4];
    BYTE types[4];
    for (UINT i = 0; i < 4; i++) {
        const BYTE* pte = fs->win + 446 + i * 16;
        types[i] = pte[4];
        starts[i] = ld32(pte + 8);
    }
    if (types[0] == 0xEE) return FR_NO_FILESYSTEM;  // GPT: not supported
    for (UINT i = 0; i < 4; i++) {
        if (fs->part && i != (UINT)fs->part - 1) continue;
        if (types[i] == 0 || starts[i] == 0) continue;
        // dev_sectors is 0 when the driver could not tell the size, and the check is then left
        // out.
        if (dev_sectors && starts[i] >= dev_sectors) continue;
        f = check_fs(fs, starts[i]);
        if (f == 4) return FR_DISK_ERR;
        if (f <= 1) {
            *base = starts[i];
            *fmt = f;
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Expects the boot record in the window. Every field used must be taken from w before the first
// move_window, after which w shows other data.
FRESULT mount_exfat(FATFS* fs, LBA_t bsect, QWORD dev_sectors) {
    const BYTE* w = fs->win;
    for (UINT i = 11; i < 64; i++) {
        if (w[i]) return FR_NO_FILESYSTEM;
    }
    if (w[105] != 1) return FR_NO_FILESYSTEM;  // revision 1.x
    if (w[108] != 9) return FR_NO_FILESYSTEM;  // 512-byte sectors only
    if (w[109] > 25 - 9) return FR_NO_FILESYSTEM;
    if (w[110] != 1) return FR_NO_FILESYSTEM;  // one FAT
    QWORD volsize = ld64(w + 72);
    if (volsize == 0 || (QWORD)bsect + volsize > 0x100000000ULL) return FR_NO_FILESYSTEM;
    if (dev_sectors && (QWORD)bsect + volsize > dev_sectors) return FR_NO_FILESYSTEM;
    DWORD fatofs = ld32(w + 80), fatlen = ld32(w + 84), heap = ld32(w + 88), ncl = ld32(w + 92);
    DWORD root = ld32(w + 96);
    fs->csize = (WORD)(1U << w[109]);
    // A shift of 16 passes the test above, but 65536 becomes 0 in a WORD, so the largest accepted
    // cluster is 32768 sectors.
    if (fs->csize == 0) return FR_NO_FILESYSTEM;
    if (ncl == 0 || ncl > MAX_EXFAT) return FR_NO_FILESYSTEM;
    fs->n_fatent = ncl + 2;
    // The FAT must have an entry for each cluster plus the two unused ones; a sector holds 128
    // entries. The products here are 64-bit so that large fields cannot wrap and pass.
    if (fatofs < 24 || fatlen == 0 || (QWORD)fatlen * (SS / 4) < fs->n_fatent) return FR_NO_FILESYSTEM;
    if ((QWORD)fatofs + fatlen > heap) return FR_NO_FILESYSTEM;
    if ((QWORD)heap + (QWORD)ncl * fs->csize > volsize) return FR_NO_FILESYSTEM;
    if (root < 2 || root >= fs->n_fatent) return FR_NO_FILESYSTEM;
    fs->n_fats = 1;
    fs->fsize = fatlen;
    fs->volbase = bsect;
    fs->fatbase = bsect + fatofs;
    fs->database = bsect + heap;
    fs->dirbase = root;
    fs->fs_type = FS_EXFAT;  // needed by get_fat below
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    fs->bitbase = 0;
    // Find the allocation bitmap entry in the root directory.
    FFOBJID obj{};
    obj.fs = fs;
    DWORD clst = root;
    UINT guard = 0;
    for (;;) {
        LBA_t sect = clst2sect(fs, clst);
        if (!sect) return FR_NO_FILESYSTEM;
        for (UINT s = 0; s < fs->csize; s++) {
            if (move_window(fs, sect + s) != FR_OK) return FR_DISK_ERR;
            for (UINT i = 0; i < SS; i += SZDIRE) {
                const BYTE* e = fs->win + i;
                if (e[0] == 0) return FR_NO_FILESYSTEM;  // end of directory without a bitmap
                if (e[0] == ET_BITMAP) {
                    DWORD bcl = ld32(e + 20);
                    QWORD blen = ld64(e + 24);
                    if (bcl < 2 || bcl >= fs->n_fatent) return FR_NO_FILESYSTEM;
                    if (blen < (QWORD)(ncl + 7) / 8) return FR_NO_FILESYSTEM;
                    QWORD bsecs = ((QWORD)ncl + 7) / 8 / SS + 1;
                    LBA_t bb = clst2sect(fs, bcl);
                    if ((QWORD)bb + bsecs > (QWORD)bsect + volsize) return FR_NO_FILESYSTEM;
                    // change_bitmap and find_bitmap address the bitmap as consecutive sectors from
                    // here and do not follow its chain.
                    fs->bitbase = bb;
                    return FR_OK;
                }
            }
        }
        clst = get_fat(&obj, clst);
        if (clst == DISK_FAIL) return FR_DISK_ERR;
        // The guard ends a root chain that loops: at most 65 clusters are searched.
        if (clst < 2 || clst >= fs->n_fatent || ++guard > 64) return FR_NO_FILESYSTEM;
    }
}

// Expects the boot record in the window, like mount_exfat. It derives the layout in disk order
// (reserved sectors, FATs, fixed root directory, data) and rejects a record whose parts do not fit
// the volume.
FRESULT mount_fat(FATFS* fs, LBA_t bsect, QWORD dev_sectors) {
    const BYTE* w = fs->win;
    DWORD fasize = ld16(w + 22);
    if (fasize == 0) fasize = ld32(w + 36);
    fs->fsize = fasize;
    fs->n_fats = w[16];
    if (fs->n_fats != 1 && fs->n_fats != 2) return FR_NO_FILESYSTEM;
    fs->csize = w[13];
    if (fs->csize == 0 || (fs->csize & (fs->csize - 1))) return FR_NO_FILESYSTEM;
    fs->n_rootdir = ld16(w + 17);
    if (fs->n_rootdir % (SS / SZDIRE)) return FR_NO_FILESYSTEM;
    DWORD tsect = ld16(w + 19);
    if (tsect == 0) tsect = ld32(w + 32);
    WORD nrsv = ld16(w + 14);
    if (nrsv == 0) return FR_NO_FILESYSTEM;
    QWORD sysect = (QWORD)nrsv + (QWORD)fasize * fs->n_fats + fs->n_rootdir / (SS / SZDIRE);
    if (tsect < sysect) return FR_NO_FILESYSTEM;
    if ((QWORD)bsect + tsect > 0x100000000ULL) return FR_NO_FILESYSTEM;
    if (dev_sectors && (QWORD)bsect + tsect > dev_sectors) return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tsect - sysect) / fs->csize);
    if (nclst == 0) return FR_NO_FILESYSTEM;
    BYTE fmt = 0;
    // The FAT type follows from the cluster count alone. The limits shrink from test to test, so
    // the last one that holds decides.
    if (nclst <= MAX_FAT32) fmt = FS_FAT32;
    if (nclst <= MAX_FAT16) fmt = FS_FAT16;
    if (nclst <= MAX_FAT12) fmt = FS_FAT12;
    if (fmt == 0) return FR_NO_FILESYSTEM;
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = (LBA_t)(bsect + sysect);
    QWORD szbfat;
    if (fmt == FS_FAT32) {
        if (ld16(w + 42) != 0) return FR_NO_FILESYSTEM;  // FAT32 version 0.0
        if (fs->n_rootdir != 0) return FR_NO_FILESYSTEM;
        // dirbase is a cluster number on FAT32, but a sector number on FAT12 and FAT16, so its
        // users must look at fs_type.
        fs->dirbase = ld32(w + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        szbfat = (QWORD)fs->n_fatent * 4;
    } else {
        if (fs->n_rootdir == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + fasize * fs->n_fats;
        szbfat = (fmt == FS_FAT16) ? (QWORD)fs->n_fatent * 2
                                   : (QWORD)fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    if ((QWORD)fs->fsize < (szbfat + SS - 1) / SS) return FR_NO_FILESYSTEM;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // FSInfo is used only when the record places it in sector 1 and that sector lies in the
    // reserved area, since sync_fs writes to that fixed place.
    if (fmt == FS_FAT32 && ld16(w + 48) == 1 && nrsv > 1) {
        fs->fs_type = fmt;
        if (move_window(fs, bsect + 1) != FR_OK) return FR_DISK_ERR;
        fs->fsi_flag = 0;
        const BYTE* fi = fs->win;
        if (ld32(fi) == 0x41615252 && ld32(fi + 484) == 0x61417272 && ld32(fi + 508) == 0xAA550000) {
            DWORD fc = ld32(fi + 488), nx = ld32(fi + 492);
            // The stored values are only hints. One that is out of range becomes unknown, which
            // leads to a scan or a search from the first cluster.
            fs->free_clst = (fc <= nclst) ? fc : 0xFFFFFFFF;
            fs->last_clst = (nx >= 2 && nx < fs->n_fatent) ? nx : 0xFFFFFFFF;
        } else {
            fs->fsi_flag = 0x80;
        }
    }
    fs->fs_type = fmt;
    return FR_OK;
}

}  // namespace

// Each operation can call this: a mounted volume whose drive is still initialized returns at once.
// Otherwise the volume is mounted from scratch, and fs_type stays 0 if that fails.
FRESULT mount_volume(FATFS* fs, bool write) {
    if (!fs) return FR_INVALID_OBJECT;
    if (fs->fs_type != 0) {
        DSTATUS stat = disk_status(fs->drv);
        if (!(stat & STA_NOINIT)) {
            if (write && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    DSTATUS stat = disk_initialize(fs->drv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (write && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
    LBA_t devcount = 0;
    QWORD dev_sectors = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &devcount) == RES_OK) dev_sectors = devcount;
    LBA_t bsect;
    UINT fmt;
    FRESULT res = find_volume(fs, &bsect, &fmt, dev_sectors);
    if (res != FR_OK) return res;
    // The window holds the boot record.
    res = (fmt == 1) ? mount_exfat(fs, bsect, dev_sectors) : mount_fat(fs, bsect, dev_sectors);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    fs->id = ++mount_generation;
    // When the 16-bit counter wraps, 0 is skipped, so an object whose id is zero does not match a
    // mounted volume.
    if (fs->id == 0) fs->id = ++mount_generation;
    // Locks and the current directory belong to the previous mount and mean nothing on the new
    // one.
    clear_locks(fs);
    fs->cdir = 0;
    fs->cdc_scl = fs->cdc_size = fs->cdc_ofs = 0;
    return FR_OK;
}

// Checks that an object belongs to the current mount and that its drive is still ready. *rfs is
// set in each case, to null on failure.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    FRESULT res = FR_INVALID_OBJECT;
    FATFS* fs = nullptr;
    if (obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id) {
        if (!(disk_status(obj->fs->drv) & STA_NOINIT)) {
            res = FR_OK;
            fs = obj->fs;
        }
    }
    *rfs = fs;
    return res;
}

}  // namespace ff

using namespace ff;

// Clearing fs_type forces a full mount even if the volume was mounted before. drv and part are
// read but not set here, so they must be filled in before the call.
FRESULT f_mount(FATFS* fs) {
    if (!fs) return FR_INVALID_OBJECT;
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = NO_SECT;
    return mount_volume(fs, false);
}

FRESULT f_umount(FATFS* fs) {
    if (!fs) return FR_INVALID_OBJECT;
    FRESULT res = FR_OK;
    if (fs->fs_type) res = sync_fs(fs);
    // The volume is unmounted even when the sync failed; the result tells the caller that data may
    // not have been written.
    fs->fs_type = 0;
    clear_locks(fs);
    return res;
}

FRESULT f_getfree(FATFS* fs, DWORD* nclst) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    // The count is unknown after a mount without usable FSInfo. The scan runs once, and later
    // calls use the cached result that note_free keeps current.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = count_free_scan(fs, &res);
        if (res != FR_OK) return res;
        fs->free_clst = n;
        fs->fsi_flag |= 1;
    }
    if (nclst) *nclst = fs->free_clst;
    return FR_OK;
}
