// Files of the FAT kit: open, read, write, seek (with the fast-seek cluster map), truncate,
// sync and close. File data goes through the volume's sector window (one buffer per volume);
// whole sectors move directly between the caller's buffer and the disk.
#include "ff_impl.h"

using namespace ff;

namespace {

// Besides returning the error, this stores it in the handle, so later reads, writes, seeks and
// truncations return it at once. f_sync and f_close do not test it.
FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

// Cluster of a file offset from the fast-seek map, 0 when the map does not reach it.
DWORD clmt_clust(FIL* fp, FSIZE_t ofs) {
    // The map holds pairs of run length and first cluster after its size word, closed by a zero
    // length. With {6, 3, 5, 2, 20, 0} and 8 sectors per cluster, offset 13000 is cluster index 3:
    // it passes the run of 3, leaving 0, and lands on cluster 20.
    DWORD* tbl = fp->cltbl + 1;
    FSIZE_t cl = ofs / SS / fp->obj.fs->csize;
    for (;;) {
        DWORD ncl = *tbl++;
        if (ncl == 0) return 0;
        if (cl < ncl) break;
        cl -= ncl;
        tbl++;
    }
    return (DWORD)cl + *tbl;
}

}  // namespace

// Finds or creates the directory entry, empties the file if asked, takes a lock slot and fills the
// handle. The handle's fs pointer is cleared first and stays null on failure, which is how a
// closed handle looks too.
FRESULT f_open(FATFS* fs, FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    if (!path) return FR_INVALID_NAME;
    // Masks off the internal FA_MODIFIED and FA_DIRTY bits, so a caller cannot preset them.
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_SEEKEND;
    const bool writing = (mode & ~FA_READ) != 0;
    FRESULT res = mount_volume(fs, writing);
    if (res != FR_OK) return res;
    NameBuf nb;
    use_names(fs, nb);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    // A path that ends at a directory without an entry of its own, such as the root, names nothing
    // that can be opened.
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    // (Creating anew a file that exists fails below whether it is open or not.)
    if (res == FR_OK && !(mode & FA_CREATE_NEW)) res = chk_lock(&dj, writing ? LockAccess::WRITE : LockAccess::READ);
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                // Room in the lock table is checked before the entry is written. Otherwise a full
                // table would make the open fail after leaving a new empty file on the disk.
                res = (dj.fn[NSFLAG] & NS_DOT) ? FR_INVALID_NAME
                      : !lock_room(fs)         ? FR_TOO_MANY_OPEN_FILES
                                               : dir_register(&dj);
            }
            // A file that was just registered goes through the same initialisation below as one
            // being overwritten.
            mode |= FA_CREATE_ALWAYS;
        } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            DWORD tm = fattime_now();
            if (fs->fs_type == FS_EXFAT) {
                fp->obj.fs = fs;
                // Saves the old allocation from the entry set before the next lines wipe it, since
                // the old clusters are freed afterwards.
                init_alloc_info(fs, &fp->obj);
                // The two clears leave out bytes 0-1 (type and entry count) and 32-37, which
                // include the name length and name hash. The name stays the same, so these must
                // survive.
                std::memset(fs->dirbuf + 2, 0, 30);
                std::memset(fs->dirbuf + 38, 0, 26);
                fs->dirbuf[XDIR_Attr] = AM_ARC;
                st32(fs->dirbuf + XDIR_CrtTime, tm);
                st32(fs->dirbuf + XDIR_ModTime, tm);
                st32(fs->dirbuf + XDIR_AccTime, tm);
                fs->dirbuf[XDIR_GenFlags] = 1;
                res = store_xdir(&dj);
                if (res == FR_OK && fp->obj.sclust != 0) {
                    res = remove_chain(&fp->obj, fp->obj.sclust, 0);
                    fs->last_clst = fp->obj.sclust - 1;
                }
                // Clears the pointer again because lockid is not set yet: the error path at the
                // end releases a lock when fs is not null.
                fp->obj.fs = nullptr;
            } else {
                st32(dj.dir + DIR_CrtTime, tm);
                st32(dj.dir + DIR_ModTime, tm);
                st16(dj.dir + DIR_LstAccDate, (WORD)(tm >> 16));
                // The first cluster must be read before st_clust zeroes it in the entry, or the
                // old chain could no longer be found and freed.
                DWORD cl = ld_clust(fs, dj.dir);
                dj.dir[DIR_Attr] = AM_ARC;
                st_clust(fs, dj.dir, 0);
                st32(dj.dir + DIR_FileSize, 0);
                fs->wflag = 1;
                if (cl != 0) {
                    LBA_t sc = fs->winsect;
                    FFOBJID obj{};
                    obj.fs = fs;
                    res = remove_chain(&obj, cl, 0);
                    if (res == FR_OK) {
                        // Freeing the chain works through the same window, so the entry's sector
                        // is brought back: dir_sect and the fields read below are taken from the
                        // window.
                        res = move_window(fs, sc);
                        fs->last_clst = cl - 1;
                    }
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res == FR_OK) {
        // Marks the handle as changed, so f_sync updates the entry even if nothing is written.
        if (mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
        fp->dir_sect = fs->winsect;
        fp->dir_ofs = (UINT)(dj.dir - fs->win);
        fp->lockid = inc_lock(&dj, writing);
        if (fp->lockid == 0) res = FR_INT_ERR;
        if (fs->fs_type == FS_EXFAT) {
            // For exFAT the handle remembers where the entry set lies: the directory's start
            // cluster, its size and the set's offset. f_sync loads the set again from these. The
            // low byte of c_size carries the directory's stat flags, the upper bits its size.
            fp->obj.c_scl = dj.obj.sclust;
            fp->obj.c_size = ((DWORD)dj.obj.objsize & 0xFFFFFF00) | dj.obj.stat;
            fp->obj.c_ofs = dj.blk_ofs;
            fp->obj.fs = fs;
            init_alloc_info(fs, &fp->obj);
        } else {
            fp->obj.sclust = ld_clust(fs, dj.dir);
            fp->obj.objsize = ld32(dj.dir + DIR_FileSize);
            fp->obj.stat = 0;
        }
        fp->obj.attr = dj.obj.attr;
        fp->cltbl = nullptr;
        fp->obj.fs = fs;
        fp->obj.id = fs->id;
        fp->flag = mode;
        fp->err = 0;
        fp->sect = 0;
        fp->fptr = 0;
        fp->clust = 0;
        if ((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
            fp->fptr = fp->obj.objsize;
            FSIZE_t bcs = (FSIZE_t)fs->csize * SS;
            DWORD clst = fp->obj.sclust;
            FSIZE_t ofs;
            // Walks to the cluster that holds the last byte. With 4096-byte clusters and a size of
            // 10000, ofs goes 10000, 5904, 1808: two links are followed, and the sector is number
            // 3 of that cluster. The test is > and not >=, so a file that exactly fills its
            // clusters stops in its last one.
            for (ofs = fp->obj.objsize; res == FR_OK && ofs > bcs; ofs -= bcs) {
                clst = get_fat(&fp->obj, clst);
                if (clst <= 1 || clst >= fs->n_fatent) res = FR_INT_ERR;
                // DISK_FAIL also passes the range test above, so this check must come second to
                // report the right error.
                if (clst == DISK_FAIL) res = FR_DISK_ERR;
            }
            fp->clust = clst;
            if (res == FR_OK && ofs % SS) {
                LBA_t sc = clst2sect(fs, clst);
                if (sc == 0) {
                    res = FR_INT_ERR;
                } else {
                    fp->sect = sc + (DWORD)(ofs / SS);
                }
            }
        }
    }
    // The buffers live in this call's stack frame, so the volume must not keep pointers to them
    // after the return.
    fs->lfnbuf = nullptr;
    fs->dirbuf = nullptr;
    if (res != FR_OK) {
        // When inc_lock was refused, lockid is 0 and dec_lock ignores it.
        if (fp->obj.fs != nullptr) dec_lock(fp->lockid);
        fp->obj.fs = nullptr;
    }
    return res;
}

// Each pass copies either a run of whole sectors straight from the disk or a part of one sector
// through the window. Reading at the end of the file gives FR_OK with *br at 0, and a short count
// means the end was reached.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    BYTE* rbuff = (BYTE*)buff;
    UINT dummy;
    if (!br) br = &dummy;
    *br = 0;
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) remain = 0;
    if (btr > remain) btr = (UINT)remain;
    for (UINT rcnt; btr; btr -= rcnt, *br += rcnt, rbuff += rcnt, fp->fptr += rcnt) {
        if (fp->fptr % SS == 0) {
            // Sector index within the cluster; the mask works because csize is a power of two.
            // Zero means a cluster boundary, where fp->clust still names the cluster before the
            // position and its successor must be looked up.
            UINT csect = (UINT)(fp->fptr / SS & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->cltbl) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = get_fat(&fp->obj, fp->clust);
                }
                if (clst < 2) return abort_file(fp, FR_INT_ERR);
                if (clst == DISK_FAIL) return abort_file(fp, FR_DISK_ERR);
                // No file holds more clusters than the volume: beyond that the chain loops.
                if (fp->fptr / ((FSIZE_t)fs->csize * SS) >= fs->n_fatent - 2) return abort_file(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / SS;
            if (cc > 0) {
                // A direct transfer stops at the cluster's end, as the next cluster may lie
                // elsewhere. With 8 sectors per cluster, csect 6 and 3000 bytes wanted, cc drops
                // from 5 to 2 and the pass moves 1024 bytes.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                // The window may hold a newer copy of a sector just read, not yet written back, so
                // it is laid over the caller's data. The unsigned subtraction wraps when winsect
                // lies before sect, so one comparison tests both ends of the range.
                if (fs->wflag && fs->winsect - sect < cc) {
                    std::memcpy(rbuff + (fs->winsect - sect) * SS, fs->win, SS);
                }
                rcnt = SS * cc;
                continue;
            }
            // Kept for later calls that continue inside this sector, where the position is not
            // sector-aligned and this block is skipped.
            fp->sect = sect;
        }
        rcnt = SS - (UINT)(fp->fptr % SS);
        if (rcnt > btr) rcnt = btr;
        if (fp->sect == 0) return abort_file(fp, FR_INT_ERR);
        if (move_window(fs, fp->sect) != FR_OK) return abort_file(fp, FR_DISK_ERR);
        std::memcpy(rbuff, fs->win + fp->fptr % SS, rcnt);
    }
    return FR_OK;
}

// Mirrors f_read, but allocates clusters as it crosses their boundaries. A full volume is not an
// error code: the call returns FR_OK with *bw below the requested count, so callers must compare
// the two.
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    const BYTE* wbuff = (const BYTE*)buff;
    UINT dummy;
    if (!bw) bw = &dummy;
    *bw = 0;
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (disk_status(fs->drv) & STA_PROTECT) return FR_WRITE_PROTECTED;
    if (fs->fs_type != FS_EXFAT) {
        if (fp->fptr >= 0xFFFFFFFFULL) {
            btw = 0;
        } else if (fp->fptr + btw > 0xFFFFFFFFULL) {
            // For example, at position 0xFFFFFF00 a request for 0x200 bytes is cut to 0xFF, so the
            // size still fits the entry's 32-bit field.
            btw = (UINT)(0xFFFFFFFFULL - fp->fptr);  // a FAT file stays below 4 GiB
        }
    }
    for (UINT wcnt; btw; btw -= wcnt, *bw += wcnt, wbuff += wcnt, fp->fptr += wcnt,
                         fp->obj.objsize = (fp->fptr > fp->obj.objsize) ? fp->fptr : fp->obj.objsize) {
        if (fp->fptr % SS == 0) {
            UINT csect = (UINT)(fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) clst = create_chain(&fp->obj, 0);
                } else if (fp->cltbl) {
                    // The map cannot grow the file: past its last run the lookup gives 0, which
                    // ends the write early just as a full volume does.
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    // Follows the link when the file already has a next cluster and appends a new
                    // one when it does not, so overwriting and extending share this path.
                    clst = create_chain(&fp->obj, fp->clust);
                }
                if (clst == 0) break;  // the volume is full
                if (clst == 1) return abort_file(fp, FR_INT_ERR);
                if (clst == DISK_FAIL) return abort_file(fp, FR_DISK_ERR);
                if (fp->fptr / ((FSIZE_t)fs->csize * SS) >= fs->n_fatent - 2) return abort_file(fp, FR_INT_ERR);
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
                fp->flag |= FA_MODIFIED;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / SS;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->drv, wbuff, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                // If the window caches one of the sectors just written, it is refreshed and its
                // dirty flag dropped. Otherwise a later flush would put the old contents back over
                // the new data.
                if (fs->winsect - sect < cc) {
                    std::memcpy(fs->win, wbuff + (fs->winsect - sect) * SS, SS);
                    fs->wflag = 0;
                }
                wcnt = SS * cc;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if (fp->fptr >= fp->obj.objsize) {
                // A fresh sector at the end of the file: no need to read what it held.
                if (sync_window(fs) != FR_OK) return abort_file(fp, FR_DISK_ERR);
                std::memset(fs->win, 0, SS);
                fs->winsect = sect;
            }
            fp->sect = sect;
        }
        wcnt = SS - (UINT)(fp->fptr % SS);
        if (wcnt > btw) wcnt = btw;
        if (fp->sect == 0) return abort_file(fp, FR_INT_ERR);
        if (move_window(fs, fp->sect) != FR_OK) return abort_file(fp, FR_DISK_ERR);
        std::memcpy(fs->win + fp->fptr % SS, wbuff, wcnt);
        fs->wflag = 1;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

// Writes size, first cluster and time into the directory entry, then flushes the volume. Until
// then the entry on the disk does not show what f_write, f_lseek or f_truncate changed in the
// handle.
FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    DWORD tm = fattime_now();
    if (fs->fs_type == FS_EXFAT) {
        NameBuf nb;
        use_names(fs, nb);
        FF_DIR dj;
        res = load_obj_xdir(&dj, &fp->obj);
        if (res == FR_OK) {
            BYTE* d = fs->dirbuf;
            d[XDIR_Attr] |= AM_ARC;
            // Bit 1 marks an exFAT file stored contiguously without a FAT chain. It is carried
            // over from the handle because allocation may have changed it since the open.
            d[XDIR_GenFlags] = (BYTE)((fp->obj.stat & 2) | 1);
            st32(d + XDIR_FstClus, fp->obj.sclust);
            st64(d + XDIR_FileSize, fp->obj.objsize);
            st64(d + XDIR_ValidFileSize, fp->obj.objsize);
            st32(d + XDIR_ModTime, tm);
            d[XDIR_ModTime10] = 0;
            st32(d + XDIR_AccTime, tm);
            res = store_xdir(&dj);
            if (res == FR_OK) {
                res = sync_fs(fs);
                fp->obj.stat &= (BYTE)~4;
                fp->flag &= (BYTE)~FA_MODIFIED;
            }
        }
        fs->lfnbuf = nullptr;
        fs->dirbuf = nullptr;
        return res;
    }
    res = move_window(fs, fp->dir_sect);
    if (res == FR_OK) {
        // The entry must lie wholly inside the sector, so 480 is the highest offset accepted.
        if (fp->dir_ofs > SS - SZDIRE) return FR_INT_ERR;
        BYTE* dir = fs->win + fp->dir_ofs;
        dir[DIR_Attr] |= AM_ARC;
        st_clust(fs, dir, fp->obj.sclust);
        st32(dir + DIR_FileSize, (DWORD)fp->obj.objsize);
        st32(dir + DIR_ModTime, tm);
        st16(dir + DIR_LstAccDate, (WORD)(tm >> 16));
        fs->wflag = 1;
        res = sync_fs(fs);
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return res;
}

// If syncing fails the handle stays open and keeps its lock, so the caller can try again. On
// success the lock is released before the fs pointer is cleared.
FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        FATFS* fs;
        res = validate(&fp->obj, &fs);
        if (res == FR_OK) {
            dec_lock(fp->lockid);
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res == FR_OK) res = (FRESULT)fp->err;
    if (res != FR_OK) return res;

    // With a map attached, a seek needs no FAT access. The caller sets cltbl, puts the table's
    // length in words in its first entry and passes CREATE_LINKMAP to have it filled.
    if (fp->cltbl) {
        if (ofs == CREATE_LINKMAP) {
            DWORD* tbl = fp->cltbl;
            // ulen starts at 2 for the size word and the closing zero, and grows by 2 per run. The
            // chain 5, 6, 7, 20, 21 gives the runs (3, 5) and (2, 20), so 6 words are needed.
            DWORD tlen = *tbl++, ulen = 2;
            DWORD cl = fp->obj.sclust;
            DWORD guard = fs->n_fatent;
            if (cl != 0) {
                do {
                    DWORD tcl = cl, ncl = 0, pcl;
                    ulen += 2;
                    do {
                        pcl = cl;
                        ncl++;
                        cl = get_fat(&fp->obj, cl);
                        if (cl <= 1) return abort_file(fp, FR_INT_ERR);
                        if (cl == DISK_FAIL) return abort_file(fp, FR_DISK_ERR);
                        if (--guard == 0) return abort_file(fp, FR_INT_ERR);  // a loop
                    } while (cl == pcl + 1);
                    // When the table is too small, storing stops but counting goes on, so the
                    // caller learns the full size needed.
                    if (ulen <= tlen) {
                        *tbl++ = ncl;
                        *tbl++ = tcl;
                    }
                } while (cl < fs->n_fatent);
            }
            *fp->cltbl = ulen;
            if (ulen <= tlen) {
                *tbl = 0;
            } else {
                fp->cltbl = nullptr;  // the table is unusable; the needed size is in its first word
                res = FR_NOT_ENOUGH_CORE;
            }
        } else {
            // The map covers existing clusters, so a seek in this mode cannot extend the file.
            if (ofs > fp->obj.objsize) ofs = fp->obj.objsize;
            fp->fptr = ofs;
            if (ofs > 0) {
                // Looks up the byte before the position. At an exact cluster boundary this gives
                // the preceding cluster, which is what read, write and truncate expect in
                // fp->clust.
                fp->clust = clmt_clust(fp, ofs - 1);
                LBA_t dsc = clst2sect(fs, fp->clust);
                if (dsc == 0) return abort_file(fp, FR_INT_ERR);
                dsc += (DWORD)((ofs - 1) / SS) & (fs->csize - 1);
                if (fp->fptr % SS) fp->sect = dsc;
            }
        }
        return res;
    }

    // A handle without write access is held to the file's size; a writable one may seek past the
    // end, which allocates clusters and enlarges the file.
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    if (fs->fs_type != FS_EXFAT && ofs >= 0x100000000ULL) ofs = 0xFFFFFFFF;
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        FSIZE_t bcs = (FSIZE_t)fs->csize * SS;
        DWORD clst;
        // The chain can be followed forwards only, so a target in the current or a later cluster
        // starts from here and an earlier one starts from the head. With 4096-byte clusters, going
        // from 5000 to 9000 sets fptr to 4096 and leaves 4904; one link later 808 remain, in
        // sector 1 of the cluster.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0 && (fp->flag & FA_WRITE)) {
                clst = create_chain(&fp->obj, 0);
                if (clst == 1) return abort_file(fp, FR_INT_ERR);
                if (clst == DISK_FAIL) return abort_file(fp, FR_DISK_ERR);
                fp->obj.sclust = clst;
                if (clst) fp->flag |= FA_MODIFIED;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            if ((fp->fptr + ofs - 1) / bcs >= fs->n_fatent - 2) return abort_file(fp, FR_INT_ERR);
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FA_WRITE) {
                    if (fs->fs_type == FS_EXFAT && fp->fptr > fp->obj.objsize) {
                        // The size is raised before the next cluster is requested, because a
                        // contiguous exFAT file has no FAT links and its extent is worked out from
                        // its size.
                        fp->obj.objsize = fp->fptr;
                        fp->flag |= FA_MODIFIED;
                    }
                    clst = create_chain(&fp->obj, clst);
                    if (clst == 0) {
                        // fptr already stands at the end of the last cluster obtained. The call
                        // still returns FR_OK, so the caller has to check the position reached.
                        ofs = 0;  // the volume is full: the file ends here
                        break;
                    }
                } else {
                    clst = get_fat(&fp->obj, clst);
                }
                if (clst == DISK_FAIL) return abort_file(fp, FR_DISK_ERR);
                if (clst <= 1 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % SS) {
                nsect = clst2sect(fs, clst);
                if (nsect == 0) return abort_file(fp, FR_INT_ERR);
                nsect += (DWORD)(ofs / SS);
            }
        }
        // Without clusters (a damaged entry, or a full volume) the position stays at 0.
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    // On a sector boundary sect is left alone, since the next read or write works it out anew.
    if (fp->fptr % SS) fp->sect = nsect;
    return FR_OK;
}

// Cuts the file at the current position and frees the clusters after it. At or beyond the end
// there is nothing to do.
FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res == FR_OK) res = (FRESULT)fp->err;
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr < fp->obj.objsize) {
        if (fp->fptr == 0) {
            if (fp->obj.sclust) res = remove_chain(&fp->obj, fp->obj.sclust, 0);
            fp->obj.sclust = 0;
        } else {
            // fp->clust holds the last byte kept, also at an exact cluster boundary, so freeing
            // starts at its successor. A value of n_fatent or more is the end mark and leaves
            // nothing to free.
            DWORD ncl = get_fat(&fp->obj, fp->clust);
            res = FR_OK;
            if (ncl == DISK_FAIL) res = FR_DISK_ERR;
            if (ncl == 1) res = FR_INT_ERR;
            if (res == FR_OK && ncl >= 2 && ncl < fs->n_fatent) {
                // Passing the kept cluster as the predecessor lets remove_chain end the chain
                // there.
                res = remove_chain(&fp->obj, ncl, fp->clust);
            }
        }
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
        if (res != FR_OK) return abort_file(fp, res);
    }
    return FR_OK;
}
