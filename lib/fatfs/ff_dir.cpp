// Directories of the FAT kit: walking directory tables, long and short names, exFAT entry
// sets, and following paths.
#include "ff_impl.h"

namespace ff {

namespace {

// Positions of the 13 characters in a long-name entry.
constexpr BYTE lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool is_separator(DWORD c) { return c == '/' || c == '\\'; }

// Hashes the upper-cased name into 16 bits by rotating right one bit and adding the low byte, then
// rotating again and adding the high byte. create_xdir stores the result and dir_find compares
// against it, so any change here makes existing exFAT names unfindable.
WORD xname_sum(const WCHAR* name) {
    WORD sum = 0;
    for (WCHAR chr; (chr = *name++) != 0;) {
        chr = (WCHAR)wtoupper(chr);
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr >> 8));
    }
    return sum;
}

// Long-name entry compared with the name in lfnbuf (case-insensitive).
bool cmp_lfn(const WCHAR* lfnbuf, const BYTE* dir) {
    if (ld16(dir + LDIR_FstClusLO) != 0) return false;
    // The order number counts from 1 and each entry holds 13 characters, so order 2 starts at
    // index 13. Order 0 gives -13, which wraps to a huge unsigned value and is refused by the
    // bound check in the loop.
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(dir + lfn_ofs[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1 || wtoupper(uc) != wtoupper(lfnbuf[i++])) return false;
            // Once the terminator has been seen, the remaining slots must hold the 0xFFFF padding
            // that put_lfn writes; anything else means a damaged entry.
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A final entry filled to its 13th character carries no terminator, so the wanted name must
    // end here too. Without this test a 13-character entry would match a longer name with the same
    // beginning.
    if ((dir[LDIR_Ord] & LLEF) && wc && lfnbuf[i]) return false;
    return true;
}

// Collects the characters of a long-name entry into lfnbuf.
bool pick_lfn(WCHAR* lfnbuf, const BYTE* dir) {
    if (ld16(dir + LDIR_FstClusLO) != 0) return false;
    // Entries arrive in descending order, so each one is written straight to its own place in
    // lfnbuf: order 2 fills from index 13, order 1 from index 0.
    UINT i = ((dir[LDIR_Ord] & ~LLEF) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(dir + lfn_ofs[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            lfnbuf[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A name whose length is a multiple of 13 has no terminator on disk, so one is added here. The
    // bound check above kept i within the buffer for the characters; this one does it for the
    // zero.
    if ((dir[LDIR_Ord] & LLEF) && wc != 0) {
        if (i >= FF_MAX_LFN + 1) return false;
        lfnbuf[i] = 0;
    }
    return true;
}

// Writes part ord of the long name, where sum is the checksum of the short entry that follows. For
// a 5-character name the slots get 5 characters, one zero and seven 0xFFFF.
void put_lfn(const WCHAR* lfn, BYTE* dir, BYTE ord, BYTE sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st16(dir + LDIR_FstClusLO, 0);
    UINT i = (ord - 1) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) wc = lfn[i++];
        st16(dir + lfn_ofs[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
    // The entry is the last part of the name if the terminator was written in it, or if the name
    // ends exactly at its 13th slot. That part is marked with LLEF, which readers use to recognise
    // the start of a set.
    if (wc == 0xFFFF || !lfn[i]) ord |= LLEF;
    dir[LDIR_Ord] = ord;
}

// Short name with a numeric tail ("NAME~N"), hashed from the long name after five tries.
void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    std::memcpy(dst, src, 11);
    if (seq > 5) {
        // The sequence number seeds the CRC, so each further try gives a different tail for the
        // same long name. The XOR clears bit 16 whenever it gets set, which keeps the result to 16
        // bits and the tail to four hex digits at most.
        DWORD sreg = seq;
        while (*lfn) {
            WCHAR wc = *lfn++;
            for (UINT i = 0; i < 16; i++) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) sreg ^= 0x11021;
            }
        }
        seq = (UINT)sreg;
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        BYTE c = (BYTE)((seq % 16) + '0');
        // Skips the seven codes between '9' and 'A', so digit value 10 becomes 'A'.
        if (c > '9') c += 7;
        ns[i--] = c;
        seq /= 16;
    } while (seq && i > 0);
    // The tail is built from the right: for seq 1, ns[7] is '1' and '~' lands in ns[6]. The base
    // is then cut to the room left, so "LONGFILE" becomes "LONGFI~1", while the shorter "NAME"
    // becomes "NAME~1" padded with spaces.
    ns[i] = '~';
    UINT j = 0;
    while (j < i && dst[j] != ' ') j++;
    do {
        dst[j++] = (i < 8) ? ns[i++] : ' ';
    } while (j < 8);
}

// Stores a UTF-16 unit sequence as UTF-8 (with surrogate pairs joined). Returns the length
// written, 0 when it does not fit in size - 1 bytes or is not valid UTF-16.
UINT utf16_to_utf8(const WCHAR* src, UINT n, TCHAR* out, UINT size) {
    UINT di = 0;
    for (UINT si = 0; si < n; si++) {
        DWORD uc = src[si];
        if (uc >= 0xD800 && uc <= 0xDBFF) {
            if (si + 1 >= n || src[si + 1] < 0xDC00 || src[si + 1] > 0xDFFF) return 0;
            // Joins a surrogate pair and consumes its second unit. For D83D DE00 this is 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            uc = 0x10000 + ((uc - 0xD800) << 10) + (src[++si] - 0xDC00);
        } else if (uc >= 0xDC00 && uc <= 0xDFFF) {
            return 0;
        }
        char tmp[4];
        UINT k = utf8_put(uc, tmp);
        // Using >= keeps one byte free for the terminator. An empty source also returns 0, so
        // callers cannot tell it from a failure.
        if (di + k >= size) return 0;
        for (UINT m = 0; m < k; m++) out[di++] = tmp[m];
    }
    out[di] = 0;
    return di;
}

// Short-name bytes (11, with the case flags) as UTF-8 "NAME.EXT"; returns the length or 0.
UINT sfn_to_utf8(const BYTE* sfn, BYTE ntres, bool apply_case, TCHAR* out, UINT size) {
    UINT di = 0;
    bool dot = false;
    for (UINT si = 0; si < 11; si++) {
        BYTE c = sfn[si];
        if (c == ' ') continue;
        // create_name stores RDDEM when a name really begins with the DDEM byte, because DDEM in
        // that position marks a deleted entry. This turns it back for display.
        if (si == 0 && c == RDDEM) c = DDEM;
        // The dot is not stored on disk. It is added before the first non-blank extension byte, so
        // a name with a blank extension gets no trailing dot.
        if (si >= 8 && !dot) {
            if (di + 1 >= size) return 0;
            out[di++] = '.';
            dot = true;
        }
        DWORD uc = oem2uni(c);
        if (apply_case && uc >= 'A' && uc <= 'Z' && (ntres & (si < 8 ? NS_BODY : NS_EXT))) uc += 0x20;
        if (uc == 0) uc = '?';
        char tmp[4];
        UINT k = utf8_put(uc, tmp);
        if (di + k >= size) return 0;
        for (UINT m = 0; m < k; m++) out[di++] = tmp[m];
    }
    out[di] = 0;
    return di;
}

// Fills fno from an exFAT entry set already in dirb. It relies on load_xdir having checked that
// the name length is not zero and that the name fits in the set.
void get_xfileinfo(const BYTE* dirb, FILINFO* fno) {
    WCHAR name[FF_MAX_LFN + 1];
    UINT nc = dirb[XDIR_NumName], n = 0;
    for (UINT si = SZDIRE * 2; n < nc; n++) {
        // Every 32-byte name entry starts with a type byte and a flag byte, so two bytes are
        // skipped at each entry boundary. Characters are read from offsets 66 to 94, then from 98
        // on.
        if ((si % SZDIRE) == 0) si += 2;
        name[n] = ld16(dirb + si);
        si += 2;
    }
    if (utf16_to_utf8(name, n, fno->fname, sizeof fno->fname) == 0) {
        fno->fname[0] = '?';
        fno->fname[1] = 0;
    }
    fno->altname[0] = 0;
    fno->fattrib = dirb[XDIR_Attr] & 0x37;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(dirb + XDIR_FileSize);
    fno->ftime = ld16(dirb + XDIR_ModTime + 0);
    fno->fdate = ld16(dirb + XDIR_ModTime + 2);
}

// Parses one segment of a path into lfnbuf and dp->fn; advances *path.
FRESULT create_name(FF_DIR* dp, const TCHAR** path) {
    const TCHAR* p = *path;
    WCHAR* lfn = dp->obj.fs->lfnbuf;
    UINT di = 0;
    DWORD wc;
    for (;;) {
        const TCHAR* q = p;
        DWORD uc = utf8_next(&q);
        if (uc == 0xFFFFFFFF) return FR_INVALID_NAME;
        // Any code below a space ends the whole path, not just a zero byte. The pointer stays on
        // that code, so the caller still sees the end of the path.
        if (uc < ' ' || is_separator(uc)) {
            wc = uc;
            if (uc >= ' ') p = q;  // step over the separator
            break;
        }
        p = q;
        if (uc < 0x80 && std::strchr("*:<>|\"?\x7F", (int)uc)) return FR_INVALID_NAME;
        if (uc >= 0x10000) {
            // A character outside the 16-bit range takes two units, so both are reserved at once
            // and a pair is never cut in half at the length limit.
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            uc -= 0x10000;
            lfn[di++] = (WCHAR)(0xD800 + (uc >> 10));
            lfn[di++] = (WCHAR)(0xDC00 + (uc & 0x3FF));
            continue;
        }
        if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
        lfn[di++] = (WCHAR)uc;
    }
    BYTE cf;
    // Runs of separators count as one, and trailing ones are dropped. In "dir/" the segment "dir"
    // is therefore still flagged NS_LAST, just as in plain "dir".
    if (wc < ' ') {
        cf = NS_LAST;
    } else {
        while (is_separator((BYTE)*p)) p++;
        cf = 0;
        if ((BYTE)*p < ' ') cf = NS_LAST;
    }
    *path = p;

    // Dot names are handled before trailing dots are stripped, since stripping would leave them
    // empty. They are stored as "." or ".." padded with spaces, matching the raw dot entries that
    // FAT subdirectories hold.
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        UINT i;
        for (i = 0; i < 11; i++) dp->fn[i] = (i < di) ? '.' : ' ';
        dp->fn[i] = cf | NS_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a name: "name. ." is stored as "name", and a
    // segment such as "..." ends up empty and is refused.
    while (di) {
        WCHAR c = lfn[di - 1];
        if (c != ' ' && c != '.') break;
        di--;
    }
    lfn[di] = 0;
    if (di == 0) return FR_INVALID_NAME;

    // Short name.
    UINT si = 0;
    while (lfn[si] == ' ') si++;
    if (si > 0 || lfn[si] == '.') cf |= NS_LOSS | NS_LFN;
    while (di > 0 && lfn[di - 1] != '.') di--;  // last dot (di <= si: no extension)

    // Builds the 8.3 form. NS_LOSS means it no longer represents the name fully, so it needs a
    // numeric tail; NS_LFN means long-name entries are needed as well. The variable b collects
    // letter case, 2 for upper and 1 for lower, and is shifted by two when the body is finished.
    std::memset(dp->fn, ' ', 11);
    UINT i = 0, ni = 8;
    BYTE b = 0;
    for (;;) {
        WCHAR c = lfn[si++];
        if (c == 0) break;
        if (c == ' ' || (c == '.' && si != di)) {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        // Reached when a field is full or the last dot is met. An overlong body jumps straight to
        // the extension, so "longfilename.txt" gives "LONGFILE" and "TXT" and sets NS_LOSS. With
        // no extension di is 0, so si > di and the loop ends.
        if (i >= ni || si == di) {
            if (ni == 11) {
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            if (si != di) cf |= NS_LOSS | NS_LFN;
            if (si > di) break;
            si = di;
            i = 8;
            ni = 11;
            b <<= 2;
            continue;
        }
        DWORD oc = c;
        if (c >= 0x80) {
            cf |= NS_LFN;
            oc = uni2oem(wtoupper(c));
        }
        // The zero test must come first, because strchr also finds the terminator of its string. A
        // character with no OEM code and one not allowed in short names both become '_'.
        if (oc == 0 || std::strchr("+,;=[]", (int)oc)) {
            oc = '_';
            cf |= NS_LOSS | NS_LFN;
        } else {
            if (oc >= 'A' && oc <= 'Z') b |= 2;
            if (oc >= 'a' && oc <= 'z') {
                b |= 1;
                oc -= 0x20;
            }
        }
        dp->fn[i++] = (BYTE)oc;
    }
    // A first byte equal to DDEM would make the stored entry look deleted, so its substitute is
    // kept instead.
    if (dp->fn[0] == DDEM) dp->fn[0] = RDDEM;
    // A name without an extension never reached the shift in the loop, so the body bits are moved
    // up here. Mixed case then shows as 3 in either pair of bits: "ReadMe.txt" gives 0x0D and
    // needs a long name.
    if (ni == 8) b <<= 2;
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) cf |= NS_LFN;
    if (!(cf & NS_LOSS)) {
        if (b & 0x01) cf |= NS_EXT;
        if (b & 0x04) cf |= NS_BODY;
    }
    dp->fn[NSFLAG] = cf;
    return FR_OK;
}

}  // namespace

bool is_dot_entry(const BYTE* dir) { return dir[0] == '.'; }

// Rotating 8-bit checksum of the 11 short-name bytes. It is stored in each long-name entry and
// ties the set to its short entry; if another system renames the short entry alone, the sum stops
// matching and the long name is ignored.
BYTE sum_sfn(const BYTE* dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + dir[n]);
    return sum;
}

// Checksum over the whole entry set, skipping the two bytes where the sum itself is stored. The
// length is clamped so that a bad entry count cannot take the loop beyond the largest set.
WORD xdir_sum(const BYTE* dir) {
    UINT szblk = (dir[XDIR_NumSec] + 1) * SZDIRE;
    if (szblk > EXFAT_MAX_SET * SZDIRE) szblk = EXFAT_MAX_SET * SZDIRE;
    WORD sum = 0;
    for (UINT i = 0; i < szblk; i++) {
        if (i == XDIR_SetSum) {
            i++;
        } else {
            sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dir[i]);
        }
    }
    return sum;
}

DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
    DWORD cl = ld16(dir + DIR_FstClusLO);
    // The high half is used on FAT32 alone. On the other FAT types st_clust leaves those bytes
    // untouched and they must not be read as part of a cluster number.
    if (fs->fs_type == FS_FAT32) cl |= (DWORD)ld16(dir + DIR_FstClusHI) << 16;
    return cl;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD cl) {
    st16(dir + DIR_FstClusLO, (WORD)cl);
    if (fs->fs_type == FS_FAT32) st16(dir + DIR_FstClusHI, (WORD)(cl >> 16));
}

// Zeroes a cluster so that its entries read as the end of the table. The window buffer serves as
// the block of zeros, so pending data in it must be flushed first; winsect is then set to the
// first sector, whose content the buffer now matches.
FRESULT dir_clear(FATFS* fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clst2sect(fs, clst);
    if (!sect) return FR_INT_ERR;
    fs->winsect = sect;
    std::memset(fs->win, 0, SS);
    for (UINT n = 0; n < fs->csize; n++) {
        if (disk_write(fs->drv, fs->win, sect + n, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// Positions dp at byte offset ofs without reading the sector, so callers must run move_window
// before using dp->dir. The walk starts again from the first cluster on each call.
FRESULT dir_sdi(FF_DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= (DWORD)((fs->fs_type == FS_EXFAT) ? MAX_DIR_EX : MAX_DIR) || ofs % SZDIRE) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type >= FS_FAT32) {
        clst = fs->dirbase;
        if (fs->fs_type == FS_EXFAT) dp->obj.stat = 0;  // the root has a FAT chain
    }
    LBA_t sect;
    // Cluster 0 at this point is the fixed-size root of FAT12/16, for which dirbase is a sector
    // number and not a cluster. dp->clust stays 0, and dir_next uses that to recognise this table.
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        DWORD csz = (DWORD)fs->csize * SS;
        // Follows one link for each full cluster in ofs. With 512-byte sectors and 8 per cluster,
        // offset 5024 takes one link and leaves 928, which is sector 1 of that cluster at byte
        // 416.
        while (ofs >= csz) {
            clst = get_fat(&dp->obj, clst);
            if (clst == DISK_FAIL) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= csz;
        }
        sect = clst2sect(fs, clst);
    }
    dp->clust = clst;
    if (!sect) return FR_INT_ERR;
    dp->sect = sect + ofs / SS;
    dp->dir = fs->win + (ofs % SS);
    return FR_OK;
}

// Moves on by one entry. A zero dp->sect marks the end of the table and makes later calls return
// FR_NO_FILE too. With stretch set, a clustered directory grows by a cleared cluster at the end of
// its chain; the fixed root cannot grow.
FRESULT dir_next(FF_DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (ofs >= (DWORD)((fs->fs_type == FS_EXFAT) ? MAX_DIR_EX : MAX_DIR)) dp->sect = 0;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / SS & (fs->csize - 1)) == 0) {
            DWORD clst = get_fat(&dp->obj, dp->clust);
            if (clst <= 1) return FR_INT_ERR;
            if (clst == DISK_FAIL) return FR_DISK_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == DISK_FAIL) return FR_DISK_ERR;
                FRESULT res = dir_clear(fs, clst);
                if (res != FR_OK) return res;
                if (fs->fs_type == FS_EXFAT) {
                    // Bit 4 of stat records that the exFAT directory has grown. dir_register tests
                    // it to write the new size to the directory's own entry, and clears it.
                    dp->obj.objsize += (DWORD)fs->csize * SS;
                    dp->obj.stat |= 4;
                }
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
            if (!dp->sect) return FR_INT_ERR;
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % SS;
    return FR_OK;
}

// Finds n_ent free entries in a row, and leaves dp on the last of them, not the first;
// dir_register steps back from there. An entry in use resets the count, so the run can cross
// sectors but has no gaps.
FRESULT dir_alloc(FF_DIR* dp, UINT n_ent) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res == FR_OK) {
        UINT n = 0;
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            bool freeent = (fs->fs_type == FS_EXFAT) ? !(dp->dir[XDIR_Type] & 0x80)
                                                      : (dp->dir[DIR_Name] == DDEM || dp->dir[DIR_Name] == 0);
            if (freeent) {
                if (++n == n_ent) break;
            } else {
                n = 0;
            }
            res = dir_next(dp, true);
        } while (res == FR_OK);
    }
    // Running out of table here means there is no room, which callers must not confuse with a name
    // that was not found.
    if (res == FR_NO_FILE) res = FR_DENIED;
    return res;
}

// Copies the entry set at dp into dirbuf, checking its structure and checksum. On success dp is
// left on the last entry of the set, which dir_remove relies on to know where to stop.
FRESULT load_xdir(FF_DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* dirb = fs->dirbuf;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    if (dp->dir[XDIR_Type] != ET_FILEDIR) return FR_INT_ERR;
    std::memcpy(dirb, dp->dir, SZDIRE);
    UINT sz_ent = (dirb[XDIR_NumSec] + 1u) * SZDIRE;
    if (sz_ent < 3 * SZDIRE || sz_ent > EXFAT_MAX_SET * SZDIRE) return FR_INT_ERR;
    for (UINT i = SZDIRE; i < sz_ent; i += SZDIRE) {
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) res = FR_INT_ERR;
        if (res != FR_OK) return res;
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        BYTE t = dp->dir[XDIR_Type];
        if (i == SZDIRE) {
            if (t != ET_STREAM) return FR_INT_ERR;
        } else if (i < 2 * SZDIRE + ((dirb[XDIR_NumName] + 14u) / 15) * SZDIRE) {
            // The name length comes from the stream entry copied in the previous pass. For 20
            // characters (20 + 14) / 15 = 2 name entries are expected, at offsets 64 and 96.
            if (t != ET_FILENAME) return FR_INT_ERR;
        } else if ((t & 0xC0) != 0xC0) {
            return FR_INT_ERR;  // only other secondary entries may follow the name
        }
        std::memcpy(dirb + i, dp->dir, SZDIRE);
        if (i == SZDIRE) {
            UINT nn = dirb[XDIR_NumName];
            if (nn == 0 || 2 * SZDIRE + ((nn + 14) / 15) * SZDIRE > sz_ent) return FR_INT_ERR;
        }
    }
    if (xdir_sum(dirb) != ld16(dirb + XDIR_SetSum)) return FR_INT_ERR;
    return FR_OK;
}

void init_alloc_info(FATFS* fs, FFOBJID* obj) {
    obj->sclust = ld32(fs->dirbuf + XDIR_FstClus);
    obj->objsize = ld64(fs->dirbuf + XDIR_FileSize);
    // Bit 2 means the clusters are contiguous and have no FAT chain.
    obj->stat = fs->dirbuf[XDIR_GenFlags] & 2;
}

// Loads the entry set that describes obj itself, from the directory that contains it. c_size packs
// two values: the low byte is the containing directory's stat and the rest its size, so 0x8002 is
// size 0x8000 with stat 2.
FRESULT load_obj_xdir(FF_DIR* dp, const FFOBJID* obj) {
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.stat = (BYTE)obj->c_size;
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) res = load_xdir(dp);
    return res;
}

// Writes the set in dirbuf back to dp->blk_ofs, which must already be right. The checksum is
// refreshed first, so callers can edit dirbuf freely before this call. Sectors are just marked
// dirty in the window here.
FRESULT store_xdir(FF_DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* dirb = fs->dirbuf;
    st16(dirb + XDIR_SetSum, xdir_sum(dirb));
    UINT nent = dirb[XDIR_NumSec] + 1u;
    if (nent > EXFAT_MAX_SET) return FR_INT_ERR;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        std::memcpy(dp->dir, dirb, SZDIRE);
        fs->wflag = 1;
        if (--nent == 0) break;
        dirb += SZDIRE;
        res = dir_next(dp, false);
    }
    return (res == FR_OK || res == FR_DISK_ERR) ? res : FR_INT_ERR;
}

// Builds a new set in memory; nothing reaches the disk until store_xdir runs. Name entries hold 15
// units each with zeros after the end. A 15-character name fits one entry without a terminator,
// and 16 characters need two.
void create_xdir(BYTE* dirb, const WCHAR* lfn) {
    std::memset(dirb, 0, 2 * SZDIRE);
    dirb[0 * SZDIRE + XDIR_Type] = ET_FILEDIR;
    dirb[1 * SZDIRE + XDIR_Type] = ET_STREAM;
    UINT i = SZDIRE * 2, nlen = 0, nc1 = 0;
    WCHAR wc = 1;
    do {
        dirb[i++] = ET_FILENAME;
        dirb[i++] = 0;
        do {
            if (wc != 0 && (wc = lfn[nlen]) != 0) nlen++;
            st16(dirb + i, wc);
            i += 2;
        } while (i % SZDIRE != 0);
        nc1++;
    } while (lfn[nlen]);
    dirb[XDIR_NumName] = (BYTE)nlen;
    dirb[XDIR_NumSec] = (BYTE)(1 + nc1);
    st16(dirb + XDIR_NameHash, xname_sum(lfn));
}

// Advances to the next usable entry, or to the volume label if vol is set, and leaves dp on it. On
// FAT a caller must use dir_next before reading again, or it gets the same entry.
FRESULT dir_read(FF_DIR* dp, bool vol) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE b = dp->dir[DIR_Name];
        if (b == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (vol) {
                if (b == ET_VLABEL) break;
            } else if (b == ET_FILEDIR) {
                dp->blk_ofs = dp->dptr;
                res = load_xdir(dp);
                if (res == FR_OK) dp->obj.attr = fs->dirbuf[XDIR_Attr] & 0x3F;
                break;
            }
        } else {
            BYTE attr = dp->dir[DIR_Attr] & 0x3F;
            dp->obj.attr = attr;
            // Long-name entries also carry the volume bit, so the attribute is compared as a
            // whole; a bare bit test would drop them along with the label. A skipped entry breaks
            // any long name being collected.
            if (b == DDEM || b == '.' || (int)((attr & ~AM_ARC) == AM_VOL) != (int)vol) {
                ord = 0xFF;
            } else if (attr == AM_LFN) {
                // A set is stored with its last part first. For a 20-character name ord goes 2, 1,
                // 0; a wrong order number, checksum or content turns it to 0xFF, and the long name
                // is given up.
                if (b & LLEF) {
                    sum = dp->dir[LDIR_Chksum];
                    b &= (BYTE)~LLEF;
                    ord = b;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (b == ord && sum == dp->dir[LDIR_Chksum] && pick_lfn(fs->lfnbuf, dp->dir))
                          ? (BYTE)(ord - 1) : (BYTE)0xFF;
            } else {
                // The long name belongs to this short entry if all parts were seen and the
                // checksum fits. Otherwise blk_ofs becomes 0xFFFFFFFF, which tells get_fileinfo to
                // ignore lfnbuf.
                if (ord != 0 || sum != sum_sfn(dp->dir)) dp->blk_ofs = 0xFFFFFFFF;
                break;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    if (res != FR_OK) dp->sect = 0;
    return res;
}

FRESULT dir_find(FF_DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        WORD hash = xname_sum(fs->lfnbuf);
        while ((res = dir_read(dp, false)) == FR_OK) {
            // The stored hash cheaply rules out most sets before the names are compared. Different
            // names can share a hash, so the full comparison is still needed.
            if (ld16(fs->dirbuf + XDIR_NameHash) != hash) continue;
            UINT nc = fs->dirbuf[XDIR_NumName], di = SZDIRE * 2, ni = 0;
            for (; nc; nc--, di += 2, ni++) {
                if ((di % SZDIRE) == 0) di += 2;
                if (ni >= FF_MAX_LFN) break;
                if (wtoupper(ld16(fs->dirbuf + di)) != wtoupper(fs->lfnbuf[ni])) break;
            }
            if (nc == 0 && !fs->lfnbuf[ni]) break;
            // dir_read left dp on the last entry of the set; the next read goes on from there
        }
        return res;
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE c = dp->dir[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dp->dir[DIR_Attr] & 0x3F;
        dp->obj.attr = a;
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (!(dp->fn[NSFLAG] & NS_NOLFN)) {
                // blk_ofs is noted even if the long name turns out not to match. When the short
                // name then matches, dir_remove can still delete the long entries in front of it.
                if (c & LLEF) {
                    sum = dp->dir[LDIR_Chksum];
                    c &= (BYTE)~LLEF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == dp->dir[LDIR_Chksum] && cmp_lfn(fs->lfnbuf, dp->dir))
                          ? (BYTE)(ord - 1) : (BYTE)0xFF;
            }
        } else {
            if (ord == 0 && sum == sum_sfn(dp->dir)) break;
            // A lossy short name may belong to several long names, so it is no proof of a match.
            if (!(dp->fn[NSFLAG] & NS_LOSS) && !std::memcmp(dp->dir, dp->fn, 11)) break;
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

FRESULT dir_register(FF_DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
    UINT len = 0;
    while (fs->lfnbuf[len]) len++;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        UINT n_ent = (len + 14) / 15 + 2;
        res = dir_alloc(dp, n_ent);
        if (res != FR_OK) return res;
        // dir_alloc stopped on the last entry, so this goes back to the first, where the caller's
        // store_xdir will write.
        dp->blk_ofs = dp->dptr - SZDIRE * (n_ent - 1);
        if (dp->obj.stat & 4) {
            // The directory grew: record its new size (and chain status) in its own entry.
            dp->obj.stat &= (BYTE)~4;
            if (dp->obj.sclust != 0) {
                FF_DIR dj;
                res = load_obj_xdir(&dj, &dp->obj);
                if (res != FR_OK) return res;
                st64(fs->dirbuf + XDIR_FileSize, dp->obj.objsize);
                st64(fs->dirbuf + XDIR_ValidFileSize, dp->obj.objsize);
                fs->dirbuf[XDIR_GenFlags] = (BYTE)((dp->obj.stat & 2) | 1);
                res = store_xdir(&dj);
                if (res != FR_OK) return res;
            }
        }
        // This has to follow the size update above, which uses dirbuf for the parent directory's
        // set.
        create_xdir(fs->dirbuf, fs->lfnbuf);
        return FR_OK;
    }
    BYTE sn[12];
    std::memcpy(sn, dp->fn, 12);
    if (sn[NSFLAG] & NS_LOSS) {
        // Replaces the flags, so dir_find compares the 8.3 name alone while a free tail is sought.
        // FR_NO_FILE is the wanted result here; the original flags return afterwards because
        // NS_LFN is still needed.
        dp->fn[NSFLAG] = NS_NOLFN;
        UINT n;
        for (n = 1; n < 100; n++) {
            gen_numname(dp->fn, sn, fs->lfnbuf, n);
            res = dir_find(dp);
            if (res != FR_OK) break;
        }
        if (n == 100) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
        dp->fn[NSFLAG] = sn[NSFLAG];
    }
    // A 20-character name takes (20 + 12) / 13 = 2 long entries plus the short one.
    UINT n_ent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent) {
        // Steps back to the first entry of the run and writes the highest order number first. The
        // last dir_next of the loop brings dp to the slot reserved for the short entry.
        res = dir_sdi(dp, dp->dptr - n_ent * SZDIRE);
        if (res == FR_OK) {
            BYTE sum = sum_sfn(dp->fn);
            do {
                res = move_window(fs, dp->sect);
                if (res != FR_OK) break;
                put_lfn(fs->lfnbuf, dp->dir, (BYTE)n_ent, sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res == FR_OK) {
            std::memset(dp->dir, 0, SZDIRE);
            std::memcpy(dp->dir + DIR_Name, dp->fn, 11);
            dp->dir[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
            fs->wflag = 1;
        }
    }
    return res;
}

// Marks all entries from blk_ofs up to the current one as deleted, so dp must still be as dir_find
// left it. Clusters are not released here.
FRESULT dir_remove(FF_DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = (dp->blk_ofs == 0xFFFFFFFF) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) {
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            if (fs->fs_type == FS_EXFAT) {
                // Clearing the top bit frees an exFAT entry and keeps the rest of its type.
                dp->dir[XDIR_Type] &= 0x7F;
            } else {
                dp->dir[DIR_Name] = DDEM;
            }
            fs->wflag = 1;
            if (dp->dptr >= last) break;
            res = dir_next(dp, false);
        } while (res == FR_OK);
        if (res == FR_NO_FILE) res = FR_INT_ERR;
    }
    return res;
}

void get_fileinfo(FF_DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    fno->fsize = 0;
    fno->fattrib = 0;
    fno->fdate = fno->ftime = 0;
    // With no current entry the name stays empty, which is how a caller can see the end of a
    // listing.
    if (dp->sect == 0) return;
    if (fs->fs_type == FS_EXFAT) {
        get_xfileinfo(fs->dirbuf, fno);
        return;
    }
    const BYTE* dir = dp->dir;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        UINT n = 0;
        while (n <= FF_MAX_LFN && fs->lfnbuf[n]) n++;
        if (n > FF_MAX_LFN || utf16_to_utf8(fs->lfnbuf, n, fno->fname, sizeof fno->fname) == 0) {
            fno->fname[0] = 0;
        }
    }
    // altname is the plain upper-case short name. If fname also has to come from the short entry
    // and no case flag is set, the two would be equal, so altname is cleared below.
    if (sfn_to_utf8(dir, 0, false, fno->altname, sizeof fno->altname) == 0) fno->altname[0] = 0;
    if (fno->fname[0] == 0) {
        if (sfn_to_utf8(dir, dir[DIR_NTres], true, fno->fname, sizeof fno->fname) == 0) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        }
        if (!(dir[DIR_NTres] & (NS_BODY | NS_EXT))) fno->altname[0] = 0;
    }
    fno->fattrib = dir[DIR_Attr] & 0x3F;
    fno->fsize = ld32(dir + DIR_FileSize);
    fno->ftime = ld16(dir + DIR_ModTime + 0);
    fno->fdate = ld16(dir + DIR_ModTime + 2);
}

// Resolves path and leaves dp on the last segment's entry, with dp->obj describing the directory
// that holds it. If watch is not zero, the walk fails on entering the directory that starts at
// that cluster. FR_NO_FILE means just the last segment is absent; FR_NO_PATH means an earlier one
// is absent or not a directory.
FRESULT follow_path(FF_DIR* dp, const TCHAR* path, DWORD watch) {
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    if (!is_separator((BYTE)*path)) {
        dp->obj.sclust = fs->cdir;
    } else {
        while (is_separator((BYTE)*path)) path++;
        dp->obj.sclust = 0;
    }
    dp->obj.stat = 0;
    dp->obj.objsize = 0;
    dp->obj.attr = AM_DIR;
    dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
    if (watch && dp->obj.sclust == watch) return FR_INVALID_NAME;
    if (fs->fs_type == FS_EXFAT && dp->obj.sclust) {
        // Re-read the current directory's entry for its size and chain status.
        FF_DIR dj;
        dp->obj.c_scl = fs->cdc_scl;
        dp->obj.c_size = fs->cdc_size;
        dp->obj.c_ofs = fs->cdc_ofs;
        res = load_obj_xdir(&dj, &dp->obj);
        if (res != FR_OK) return res;
        dp->obj.objsize = ld64(fs->dirbuf + XDIR_FileSize);
        dp->obj.stat = fs->dirbuf[XDIR_GenFlags] & 2;
    }
    if ((BYTE)*path < ' ') {
        // The path names the starting directory itself, which has no entry to point at. NS_NONAME
        // tells callers this, and dir_register refuses it.
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        res = create_name(dp, &path);
        if (res != FR_OK) break;
        res = dir_find(dp);
        BYTE ns = dp->fn[NSFLAG];
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NS_DOT) {
                    // No dot entry here (the root, or exFAT): stay in this directory.
                    if (!(ns & NS_LAST)) continue;
                    dp->fn[NSFLAG] = NS_NONAME;
                    res = FR_OK;
                } else if (!(ns & NS_LAST)) {
                    res = FR_NO_PATH;
                }
            }
            break;
        }
        if (ns & NS_LAST) break;
        if (!(dp->obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            // The current directory becomes the container of the next one, so its location must be
            // saved before init_alloc_info overwrites it. Directory sizes are whole clusters,
            // which leaves the low byte free for stat.
            dp->obj.c_scl = dp->obj.sclust;
            dp->obj.c_size = ((DWORD)dp->obj.objsize & 0xFFFFFF00) | dp->obj.stat;
            dp->obj.c_ofs = dp->blk_ofs;
            init_alloc_info(fs, &dp->obj);
        } else {
            DWORD cl = ld_clust(fs, fs->win + dp->dptr % SS);
            // The root is represented by cluster 0 throughout, so an entry naming its real cluster
            // is converted. Otherwise the same directory would have two values.
            if (fs->fs_type == FS_FAT32 && cl == fs->dirbase) cl = 0;
            dp->obj.sclust = cl;
        }
        if (watch && dp->obj.sclust == watch) return FR_INVALID_NAME;
    }
    return res;
}

}  // namespace ff
