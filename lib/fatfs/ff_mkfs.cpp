// Formatting for the FAT kit: FAT12/16/32 and exFAT (with its allocation bitmap and
// compressed up-case table), in an existing MBR partition, in a new one, or over the whole
// device (FM_SFD).
#include "ff_impl.h"

using namespace ff;

namespace {

// One checksum step: the sum rotates right by one bit, bit 0 wrapping round to bit 31, and the
// byte is added. With sum 3 and dat 5 the result is 0x80000000 + 1 + 5 = 0x80000006. Byte order
// matters, so callers feed bytes exactly as they lie on disk.
DWORD xsum32(BYTE dat, DWORD sum) { return ((sum & 1) ? 0x80000000 : 0) + (sum >> 1) + dat; }

// Writes count sectors of the work buffer's pattern: the first sector as given, the rest zero
// (the buffer is cleared after its first use).
struct Writer {
    void* drv;
    // The caller's work buffer, shared by all formatting steps; nothing left in it survives a call
    // of fill_zero.
    BYTE* buf;
    UINT nbuf;  // sectors in the buffer
    // Writes zeros in runs of up to nbuf sectors: with nbuf 8 and nsect 20 the writes are 8, 8 and
    // 4. A zero nsect writes nothing but still wipes the buffer.
    FRESULT fill_zero(LBA_t sect, LBA_t nsect) {
        std::memset(buf, 0, (size_t)nbuf * SS);
        while (nsect) {
            UINT n = (nsect > nbuf) ? nbuf : (UINT)nsect;
            if (disk_write(drv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
            sect += n;
            nsect -= n;
        }
        return FR_OK;
    }
};

// Packs a sector number into the three address bytes of a partition entry, assuming 255 heads and
// 63 sectors per track. Sectors count from 1, and cylinder bits 8 and 9 sit on top of the sector
// byte. LBA 2048 gives cylinder 0, head 32, sector 33. Cylinders past 1023 don't fit in ten bits,
// so the address is pinned to the maximum.
void chs(BYTE* p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63), head = (lba / 63) % 255, sec = lba % 63 + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sec = 63;
    }
    p[0] = (BYTE)head;
    p[1] = (BYTE)(sec | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

// Lays out two boot regions, the FAT, and a cluster heap that starts with the bitmap, the up-case
// table and the root directory. The boot regions go last because they record sizes found on the
// way. sys is set on success alone.
FRESULT mkfs_exfat(Writer& w, LBA_t b_vol, LBA_t sz_vol, DWORD sz_blk, DWORD sz_au, BYTE* sys) {
    BYTE* buf = w.buf;
    const UINT szb_buf = w.nbuf * SS;
    if (sz_au == 0) {
        sz_au = 8;
        if (sz_vol >= 0x80000) sz_au = 64;
        if (sz_vol >= 0x4000000) sz_au = 256;
    }
    if (sz_au > 0x8000) return FR_INVALID_PARAMETER;
    // Sector 32 lies clear of the two 12-sector boot regions, which take sectors 0 to 23.
    LBA_t b_fat = b_vol + 32;
    DWORD sz_fat = (DWORD)(((QWORD)sz_vol / sz_au + 2) * 4 + SS - 1) / SS;
    // Rounds the heap start up to a multiple of sz_blk, counted from the start of the device
    // rather than of the volume. The mask needs a power of two, which f_mkfs ensures.
    LBA_t b_data = (LBA_t)(((QWORD)b_fat + sz_fat + sz_blk - 1) & ~((QWORD)sz_blk - 1));
    if (b_data - b_vol >= sz_vol / 2) return FR_MKFS_ABORTED;
    DWORD n_clst = (DWORD)((sz_vol - (b_data - b_vol)) / sz_au);
    if (n_clst < 16) return FR_MKFS_ABORTED;
    if (n_clst > MAX_EXFAT) return FR_MKFS_ABORTED;
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD bcs = sz_au * SS;
    // Lengths in clusters of the bitmap, the up-case table and the root, in heap order. They later
    // drive the FAT chains and the start clusters in the directory.
    DWORD clen[3];
    clen[0] = (szb_bit + bcs - 1) / bcs;

    // Compressed up-case table, written straight after the bitmap clusters.
    LBA_t sect = b_data + sz_au * clen[0];
    DWORD sum = 0, szb_case = 0;
    UINT st = 0, i = 0;
    DWORD si = 0, j = 0;
    // State 0 looks at character si: a character with a different upper case is stored as its
    // mapping, otherwise j counts the run of characters that map to themselves. Runs of 128 or
    // more become the pair 0xFFFF, j (state 2 writes the count); shorter ones are stored one by
    // one in state 1. From si = 0 the run stops at 'a' (0x61), so j is 97 and those characters are
    // stored singly.
    do {
        WCHAR ch;
        switch (st) {
            case 0:
                ch = (WCHAR)wtoupper(si);
                if (ch != si) {
                    si++;
                    break;
                }
                for (j = 1; si + j < 0x10000 && (si + j) == wtoupper(si + j); j++) {
                }
                if (j >= 128) {
                    ch = 0xFFFF;
                    st = 2;
                    break;
                }
                st = 1;
                [[fallthrough]];
            case 1:
                ch = (WCHAR)si++;
                if (--j == 0) st = 0;
                break;
            default:
                ch = (WCHAR)j;
                si += j;
                st = 0;
                break;
        }
        buf[i] = (BYTE)ch;
        sum = xsum32(buf[i], sum);
        buf[i + 1] = (BYTE)(ch >> 8);
        sum = xsum32(buf[i + 1], sum);
        i += 2;
        szb_case += 2;
        // Flushes when the buffer is full or the table ends. The state variables live outside the
        // buffer, so a run may straddle two flushes.
        if (si >= 0x10000 || i == szb_buf) {
            UINT n = (i + SS - 1) / SS;
            if (i % SS) std::memset(buf + i, 0, n * SS - i);
            if (disk_write(w.drv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
            sect += n;
            i = 0;
        }
    } while (si < 0x10000);
    clen[1] = (szb_case + bcs - 1) / bcs;
    clen[2] = 1;
    DWORD used = clen[0] + clen[1] + clen[2];
    // The table's length is known only now, so the space check has to wait until here. At least
    // one cluster must stay free.
    if (used >= n_clst) return FR_MKFS_ABORTED;

    // Allocation bitmap.
    sect = b_data;
    DWORD nsect = (szb_bit + SS - 1) / SS;
    DWORD nbit = used;
    do {
        std::memset(buf, 0, szb_buf);
        // Marks the first used clusters, lowest bit first: 11 clusters give the bytes 0xFF, 0x07.
        // nbit keeps what is left for the next buffer load.
        for (i = 0; nbit != 0 && i / 8 < szb_buf; i++, nbit--) buf[i / 8] |= (BYTE)(1 << (i % 8));
        UINT n = (nsect > w.nbuf) ? w.nbuf : nsect;
        if (disk_write(w.drv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        sect += n;
        nsect -= n;
    } while (nsect);

    // FAT: entries 0 and 1, and the chains of the bitmap, the up-case table and the root.
    sect = b_fat;
    nsect = sz_fat;
    DWORD clu = 0;
    UINT jj = 0;
    nbit = 0;
    do {
        std::memset(buf, 0, szb_buf);
        i = 0;
        if (clu == 0) {
            st32(buf + i, 0xFFFFFFF8);
            i += 4;
            clu++;
            st32(buf + i, 0xFFFFFFFF);
            i += 4;
            clu++;
        }
        // Links each object as a run of consecutive clusters, the last entry being the end mark.
        // With clen = {1, 2, 1}, entry 2 is an end mark, 3 points to 4, and 4 and 5 are end marks.
        // clu, nbit and jj persist, so a chain can continue in the next buffer load.
        do {
            while (nbit != 0 && i < szb_buf) {
                st32(buf + i, (nbit > 1) ? clu + 1 : 0xFFFFFFFF);
                i += 4;
                clu++;
                nbit--;
            }
            if (nbit == 0 && jj < 3) nbit = clen[jj++];
        } while (nbit != 0 && i < szb_buf);
        UINT n = (nsect > w.nbuf) ? w.nbuf : nsect;
        if (disk_write(w.drv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        sect += n;
        nsect -= n;
    } while (nsect);

    // Root directory: label (none), bitmap and up-case entries.
    std::memset(buf, 0, SS);
    buf[SZDIRE * 0 + 0] = ET_VLABEL;
    buf[SZDIRE * 1 + 0] = ET_BITMAP;
    // Cluster numbers start at 2, so the bitmap begins at 2 and the up-case table at 2 + clen[0].
    st32(buf + SZDIRE * 1 + 20, 2);
    st64(buf + SZDIRE * 1 + 24, szb_bit);
    buf[SZDIRE * 2 + 0] = ET_UPCASE;
    st32(buf + SZDIRE * 2 + 4, sum);
    st32(buf + SZDIRE * 2 + 20, 2 + clen[0]);
    st64(buf + SZDIRE * 2 + 24, szb_case);
    sect = b_data + sz_au * (clen[0] + clen[1]);
    if (disk_write(w.drv, buf, sect, 1) != RES_OK) return FR_DISK_ERR;
    // The rest of the root cluster must be zero, because a zero type byte ends a directory and
    // stale data would be read as entries.
    if (sz_au > 1) {
        FRESULT res = w.fill_zero(sect + 1, sz_au - 1);
        if (res != FR_OK) return res;
    }

    // Main and backup boot regions.
    DWORD vsn = make_volid();
    sect = b_vol;
    // sect runs on through both passes, so the backup lands at b_vol + 12. Each pass rebuilds the
    // sectors and restarts the checksum.
    for (UINT copy = 0; copy < 2; copy++) {
        DWORD bsum = 0;
        std::memset(buf, 0, SS);
        std::memcpy(buf, "\xEB\x76\x90" "EXFAT   ", 11);
        st64(buf + 64, b_vol);
        st64(buf + 72, sz_vol);
        st32(buf + 80, (DWORD)(b_fat - b_vol));
        st32(buf + 84, sz_fat);
        st32(buf + 88, (DWORD)(b_data - b_vol));
        st32(buf + 92, n_clst);
        st32(buf + 96, 2 + clen[0] + clen[1]);
        st32(buf + 100, vsn);
        st16(buf + 104, 0x100);
        buf[108] = 9;
        BYTE shift = 0;
        for (DWORD a = sz_au; a >>= 1;) shift++;
        buf[109] = shift;
        buf[110] = 1;
        buf[111] = 0x80;
        buf[112] = (BYTE)((QWORD)used * 100 / n_clst);
        st16(buf + 120, 0xFEEB);
        st16(buf + 510, 0xAA55);
        for (UINT k = 0; k < SS; k++) {
            // Volume flags (106, 107) and percent in use (112) change while the volume is in use,
            // so the checksum leaves them out.
            if (k != 106 && k != 107 && k != 112) bsum = xsum32(buf[k], bsum);
        }
        if (disk_write(w.drv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
        std::memset(buf, 0, SS);
        st16(buf + SS - 2, 0xAA55);
        for (UINT e = 1; e < 9; e++) {
            for (UINT k = 0; k < SS; k++) bsum = xsum32(buf[k], bsum);
            if (disk_write(w.drv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
        }
        std::memset(buf, 0, SS);
        for (UINT e = 9; e < 11; e++) {
            for (UINT k = 0; k < SS; k++) bsum = xsum32(buf[k], bsum);
            if (disk_write(w.drv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
        }
        // The twelfth sector repeats the checksum of the eleven before it in every 32-bit word.
        for (UINT k = 0; k < SS; k += 4) st32(buf + k, bsum);
        if (disk_write(w.drv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
    }
    *sys = 0x07;
    return FR_OK;
}

// FAT12/16/32. fmt is FS_FAT16 (FAT12 or FAT16 by size) or FS_FAT32; may switch to FAT32
// when allowed.
FRESULT mkfs_fat(Writer& w, LBA_t b_vol, LBA_t sz_vol, DWORD sz_blk, DWORD sz_au, BYTE opt,
                 BYTE fsty, BYTE* sys) {
    constexpr WORD cst[] = {1, 4, 16, 64, 256, 512, 0};   // FAT12/16 cluster size steps (x 4K sectors)
    constexpr WORD cst32[] = {1, 2, 4, 8, 16, 32, 0};     // FAT32 cluster size steps (x 128K sectors)
    const UINT n_fat = 1;
    const UINT n_root = 512;
    DWORD pau, n_clst, sz_fat, sz_rsv, sz_dir;
    LBA_t b_fat, b_data;
    // Computes a layout, then checks that the cluster count suits the FAT type. If not, it tries
    // another cluster size or type. Storing the new size in sz_au also marks it as tried, since
    // the size changes below require sz_au == 0.
    for (;;) {
        pau = sz_au;
        if (fsty == FS_FAT32) {
            if (pau == 0) {
                DWORD n = sz_vol / 0x20000;
                pau = 1;
                // Doubles the cluster for each step reached: 0x100000 sectors give n = 8, which
                // passes 1, 2, 4 and 8, so pau = 16 and there are 65536 clusters.
                for (UINT i = 0; cst32[i] && cst32[i] <= n; i++) pau <<= 1;
            }
            n_clst = sz_vol / pau;
            sz_fat = (n_clst * 4 + 8 + SS - 1) / SS;
            sz_rsv = 32;
            sz_dir = 0;
            if (n_clst <= MAX_FAT16 || n_clst > MAX_FAT32) return FR_MKFS_ABORTED;
        } else {
            if (pau == 0) {
                DWORD n = sz_vol / 0x1000;
                pau = 1;
                for (UINT i = 0; cst[i] && cst[i] <= n; i++) pau <<= 1;
            }
            n_clst = sz_vol / pau;
            fsty = (n_clst > MAX_FAT12) ? FS_FAT16 : FS_FAT12;
            // Bytes for all entries plus the two reserved ones: two bytes each for FAT16, one and
            // a half for FAT12.
            DWORD n = (fsty == FS_FAT16) ? n_clst * 2 + 4 : (n_clst * 3 + 1) / 2 + 3;
            sz_fat = (n + SS - 1) / SS;
            sz_rsv = 1;
            sz_dir = n_root * SZDIRE / SS;
        }
        b_fat = b_vol + sz_rsv;
        b_data = b_fat + sz_fat * n_fat + sz_dir;
        // Sectors missing to the next sz_blk boundary: b_data = 300 with sz_blk = 8 gives 4. FAT32
        // puts them in the reserved area, the other types lengthen the FAT, so the data area
        // starts aligned.
        DWORD n = (DWORD)(((b_data + sz_blk - 1) & ~((QWORD)sz_blk - 1)) - b_data);
        if (fsty == FS_FAT32) {
            sz_rsv += n;
            b_fat += n;
        } else {
            sz_fat += n / n_fat;
        }
        b_data = b_fat + sz_fat * n_fat + sz_dir;
        if ((QWORD)sz_vol < (QWORD)b_data + pau * 16 - b_vol) return FR_MKFS_ABORTED;
        // Counted again from the space really left, since the first estimate ignored the reserved
        // area, the FAT and the root directory.
        n_clst = (sz_vol - sz_rsv - sz_fat * n_fat - sz_dir) / pau;
        if (fsty == FS_FAT32) {
            if (n_clst <= MAX_FAT16) {
                if (sz_au == 0 && (sz_au = pau / 2) != 0) continue;
                return FR_MKFS_ABORTED;
            }
        }
        if (fsty == FS_FAT16) {
            if (n_clst > MAX_FAT16) {
                if (sz_au == 0 && (pau * 2) <= 64) {
                    sz_au = pau * 2;
                    continue;
                }
                if (opt & FM_FAT32) {
                    fsty = FS_FAT32;
                    continue;
                }
                if (sz_au == 0 && (sz_au = pau * 128) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
            if (n_clst <= MAX_FAT12) {
                // Too few clusters for FAT16: doubling the cluster size halves the count, so the
                // next pass can settle on FAT12.
                if (sz_au == 0 && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
        }
        if (fsty == FS_FAT12 && n_clst > MAX_FAT12) return FR_MKFS_ABORTED;
        break;
    }
    if (pau > 128) return FR_INVALID_PARAMETER;

    BYTE* buf = w.buf;
    FRESULT res;
    // Clear the reserved area, the FAT and the root directory.
    res = w.fill_zero(b_vol, (LBA_t)(b_data - b_vol) + (fsty == FS_FAT32 ? pau : 0));
    if (res != FR_OK) return res;

    DWORD vsn = make_volid();
    std::memset(buf, 0, SS);
    std::memcpy(buf, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st16(buf + 11, SS);
    buf[13] = (BYTE)pau;
    st16(buf + 14, (WORD)sz_rsv);
    buf[16] = (BYTE)n_fat;
    st16(buf + 17, (WORD)((fsty == FS_FAT32) ? 0 : n_root));
    // The 16-bit total is used when it fits; otherwise it stays 0 and the 32-bit field holds the
    // size.
    if (sz_vol < 0x10000) {
        st16(buf + 19, (WORD)sz_vol);
    } else {
        st32(buf + 32, sz_vol);
    }
    buf[21] = 0xF8;
    st16(buf + 24, 63);
    st16(buf + 26, 255);
    st32(buf + 28, b_vol);
    if (fsty == FS_FAT32) {
        st32(buf + 36, sz_fat);
        st32(buf + 44, 2);
        st16(buf + 48, 1);
        st16(buf + 50, 6);
        buf[64] = 0x80;
        buf[66] = 0x29;
        st32(buf + 67, vsn);
        std::memcpy(buf + 71, "NO NAME    " "FAT32   ", 19);
    } else {
        st16(buf + 22, (WORD)sz_fat);
        buf[36] = 0x80;
        buf[38] = 0x29;
        st32(buf + 39, vsn);
        std::memcpy(buf + 43, "NO NAME    ", 11);
        std::memcpy(buf + 54, (fsty == FS_FAT12) ? "FAT12   " : "FAT16   ", 8);
    }
    st16(buf + 510, 0xAA55);
    if (disk_write(w.drv, buf, b_vol, 1) != RES_OK) return FR_DISK_ERR;
    if (fsty == FS_FAT32) {
        if (disk_write(w.drv, buf, b_vol + 6, 1) != RES_OK) return FR_DISK_ERR;
        std::memset(buf, 0, SS);
        st32(buf + 0, 0x41615252);
        st32(buf + 484, 0x61417272);
        // One cluster is already taken by the root directory, hence n_clst - 1 free.
        st32(buf + 488, n_clst - 1);
        st32(buf + 492, 2);
        st32(buf + 508, 0xAA550000);
        if (disk_write(w.drv, buf, b_vol + 7, 1) != RES_OK) return FR_DISK_ERR;
        if (disk_write(w.drv, buf, b_vol + 1, 1) != RES_OK) return FR_DISK_ERR;
    }
    for (UINT f = 0; f < n_fat; f++) {
        std::memset(buf, 0, SS);
        if (fsty == FS_FAT32) {
            st32(buf + 0, 0xFFFFFFF8);
            st32(buf + 4, 0xFFFFFFFF);
            st32(buf + 8, 0x0FFFFFFF);
        } else {
            // Both values cover the two reserved entries: FAT12 packs them in three bytes, FAT16
            // in four. FAT32 needs a third entry above, ending the root's chain at cluster 2.
            st32(buf + 0, (fsty == FS_FAT12) ? 0xFFFFF8 : 0xFFFFFFF8);
        }
        if (disk_write(w.drv, buf, b_fat + f * sz_fat, 1) != RES_OK) return FR_DISK_ERR;
    }
    if (fsty == FS_FAT32) {
        *sys = 0x0C;
    } else if (fsty == FS_FAT12) {
        *sys = 0x01;
    } else {
        *sys = (sz_vol < 0x10000) ? 0x04 : 0x06;
    }
    return FR_OK;
}

}  // namespace

// Picks the area and the file system, formats it, and updates the partition table last. The volume
// is marked unmounted before the drive is touched, so it stays unmounted if a later step fails.
// The work buffer must hold at least one sector; a larger one means fewer writes.
FRESULT f_mkfs(FATFS* fs, BYTE opt, DWORD au, void* work, UINT len) {
    if (!fs) return FR_INVALID_OBJECT;
    if (!work || len < SS) return FR_NOT_ENOUGH_CORE;
    if (opt == 0) opt = FM_ANY;
    fs->fs_type = 0;  // the volume is unmounted by formatting
    fs->wflag = 0;
    fs->winsect = NO_SECT;
    DSTATUS stat = disk_initialize(fs->drv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD sz_blk = 1;
    // An unknown or unusable erase block size falls back to 1, which turns alignment off.
    if (disk_ioctl(fs->drv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || sz_blk == 0 || sz_blk > 32768 ||
        (sz_blk & (sz_blk - 1))) {
        sz_blk = 1;
    }
    if (au & (au - 1)) return FR_INVALID_PARAMETER;
    DWORD sz_au = au / SS;  // cluster size in sectors, 0 = automatic
    Writer w{fs->drv, (BYTE*)work, len / SS};

    LBA_t dev_count = 0;
    bool have_count = disk_ioctl(fs->drv, GET_SECTOR_COUNT, &dev_count) == RES_OK;
    LBA_t b_vol, sz_vol;
    UINT ipart = fs->part;
    BYTE* buf = w.buf;
    if (ipart > 4) return FR_INVALID_PARAMETER;
    if (ipart > 0) {
        if (disk_read(fs->drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld16(buf + 510) != 0xAA55) return FR_MKFS_ABORTED;
        // Partitions are numbered from 1, and each entry takes 16 bytes from offset 446.
        const BYTE* pte = buf + 446 + (ipart - 1) * 16;
        if (!pte[4]) return FR_MKFS_ABORTED;
        b_vol = ld32(pte + 8);
        sz_vol = ld32(pte + 12);
        if (b_vol == 0 || sz_vol == 0) return FR_MKFS_ABORTED;
        if (have_count && (QWORD)b_vol + sz_vol > dev_count) return FR_MKFS_ABORTED;
    } else {
        if (!have_count) return FR_DISK_ERR;
        sz_vol = dev_count;
        if (opt & FM_SFD) {
            b_vol = 0;
        } else {
            b_vol = (sz_vol >= 0x20000) ? 2048 : 63;
            if (sz_vol <= b_vol) return FR_MKFS_ABORTED;
            sz_vol -= b_vol;
        }
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;

    FRESULT res;
    BYTE sys = 0;
    bool exfat = false;
    if (opt & FM_EXFAT) {
        // With several types allowed, exFAT wins from 0x4000000 sectors up or when the cluster
        // exceeds 128 sectors, which the FAT formats here can't take.
        if ((opt & FM_ANY) == FM_EXFAT || sz_vol >= 0x4000000 || sz_au > 128) exfat = true;
    }
    if (exfat) {
        res = mkfs_exfat(w, b_vol, sz_vol, sz_blk, sz_au, &sys);
    } else {
        if (sz_au > 128) return FR_INVALID_PARAMETER;
        BYTE fsty;
        if ((opt & FM_FAT32) && ((opt & FM_ANY) == FM_FAT32 || !(opt & FM_FAT))) {
            fsty = FS_FAT32;
        } else if (opt & FM_FAT) {
            fsty = FS_FAT16;
        } else {
            return FR_INVALID_PARAMETER;
        }
        res = mkfs_fat(w, b_vol, sz_vol, sz_blk, sz_au, opt, fsty, &sys);
    }
    if (res != FR_OK) return res;

    if (ipart > 0) {
        // Formatted inside an existing partition: record the new type in its entry.
        if (disk_read(fs->drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        // The formatting reused the buffer, so the table was read again; it is written back only
        // when the type byte changes.
        if (buf[446 + (ipart - 1) * 16 + 4] != sys) {
            buf[446 + (ipart - 1) * 16 + 4] = sys;
            if (disk_write(fs->drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        }
    } else if (!(opt & FM_SFD)) {
        // Builds a fresh table with one entry; the other three stay empty.
        std::memset(buf, 0, SS);
        BYTE* pte = buf + 446;
        pte[0] = 0;
        chs(pte + 1, b_vol);
        pte[4] = sys;
        chs(pte + 5, b_vol + sz_vol - 1);
        st32(pte + 8, b_vol);
        st32(pte + 12, sz_vol);
        st16(buf + 510, 0xAA55);
        if (disk_write(fs->drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    }
    if (disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}
