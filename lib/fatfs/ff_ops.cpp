// Directory and entry operations of the FAT kit: stat, directory listing, mkdir, unlink,
// rename, attributes and times, the current directory, and the volume label.
#include "ff_impl.h"

using namespace ff;

namespace {

// Keeps the name buffers of one call registered in the volume for the call's duration.
struct NameScope {
    FATFS* fs;
    NameBuf nb;
    // use_names points the volume at buffers inside this object, so it must outlive all name
    // handling in the call. The destructor clears the pointers on every return path, and dirbuf
    // must not be used afterwards. Copying is disabled, since two owners would clear the same
    // pointers.
    explicit NameScope(FATFS* f) : fs(f) { use_names(fs, nb); }
    ~NameScope() {
        fs->lfnbuf = nullptr;
        fs->dirbuf = nullptr;
    }
    NameScope(const NameScope&) = delete;
    NameScope& operator=(const NameScope&) = delete;
};

// FAT: re-reads the long name of the entry that dir_find matched, so that reports carry the
// name as stored rather than as asked for.
FRESULT reload_lfn(FF_DIR* dp) {
    // exFAT needs no second read, and a blk_ofs of 0xFFFFFFFF means the entry has no long name.
    if (dp->obj.fs->fs_type == FS_EXFAT || dp->blk_ofs == 0xFFFFFFFF) return FR_OK;
    DWORD at = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) res = dir_read(dp, false);
    // Reading from the first entry of the block must end at the entry it started from. Landing
    // elsewhere means the directory is inconsistent.
    if (res == FR_OK && dp->dptr != at) res = FR_INT_ERR;
    return res;
}

}  // namespace

// Passing a null fno turns this into a plain existence check. A path that names the origin
// directory itself has no entry to report, so it gives FR_INVALID_NAME.
FRESULT f_stat(FATFS* fs, const TCHAR* path, FILINFO* fno) {
    if (!path) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        if (dj.fn[NSFLAG] & NS_NONAME) {
            res = FR_INVALID_NAME;
        } else {
            res = reload_lfn(&dj);
            if (res == FR_OK && fno) get_fileinfo(&dj, fno);
        }
    }
    return res;
}

FRESULT f_opendir(FATFS* fs, FF_DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    // The handle stays detached from the volume until the open has succeeded, so a failed call
    // does not leave a half-filled object that looks open.
    dp->obj.fs = nullptr;
    if (!path) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    dp->obj.fs = fs;
    res = follow_path(dp, path);
    if (res == FR_OK) {
        if (!(dp->fn[NSFLAG] & NS_NONAME)) {
            if (dp->obj.attr & AM_DIR) {
                if (fs->fs_type == FS_EXFAT) {
                    // follow_path leaves obj describing the parent directory, so these fields are
                    // saved before init_alloc_info replaces them with the target's own.
                    dp->obj.c_scl = dp->obj.sclust;
                    // Packs size and status in one word. A directory's size is a multiple of the
                    // cluster size, so its low byte is zero and can hold stat: 0x20000 with status
                    // 3 becomes 0x20003.
                    dp->obj.c_size = ((DWORD)dp->obj.objsize & 0xFFFFFF00) | dp->obj.stat;
                    dp->obj.c_ofs = dp->blk_ofs;
                    init_alloc_info(fs, &dp->obj);
                } else {
                    DWORD cl = ld_clust(fs, dp->dir);
                    // Cluster 0 stands for the root directory throughout these functions, so
                    // FAT32's real root cluster is mapped to it.
                    if (fs->fs_type == FS_FAT32 && cl == fs->dirbase) cl = 0;
                    dp->obj.sclust = cl;
                }
            } else {
                res = FR_NO_PATH;
            }
        }
        if (res == FR_OK) {
            // Ties the handle to the current mount of the volume.
            dp->obj.id = fs->id;
            res = dir_sdi(dp, 0);
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(FF_DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

// Returns the current entry and moves on to the next, so the position is ready for the following
// call. A null fno rewinds instead. The end of the directory is not an error: FR_OK alone does not
// tell the caller that an entry was found.
FRESULT f_readdir(FF_DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!fno) return dir_sdi(dp, 0);
    NameScope ns(fs);
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) res = FR_OK;
    if (res == FR_OK) {
        get_fileinfo(dp, fno);
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) res = FR_OK;
    } else {
        fno->fname[0] = 0;
    }
    return res;
}

// Allocates and fills the directory's cluster first, and registers its name afterwards. A failure
// before the name exists can then be undone by freeing the cluster. The path must lead to an
// existing parent and an unused name, which is why FR_NO_FILE is the wanted result.
FRESULT f_mkdir(FATFS* fs, const TCHAR* path) {
    if (!path) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) res = FR_EXIST;
    if (res == FR_NO_FILE && (dj.fn[NSFLAG] & NS_DOT)) res = FR_INVALID_NAME;
    if (res != FR_NO_FILE) return res;
    FFOBJID sobj{};
    sobj.fs = fs;
    DWORD dcl = create_chain(&sobj, 0);
    res = FR_OK;
    // create_chain reports failure in the cluster number itself: 0 for no free cluster, 1 for an
    // inconsistency and DISK_FAIL for an I/O error.
    if (dcl == 0) res = FR_DENIED;
    if (dcl == 1) res = FR_INT_ERR;
    if (dcl == DISK_FAIL) res = FR_DISK_ERR;
    DWORD tm = fattime_now();
    if (res == FR_OK) {
        res = dir_clear(fs, dcl);
        if (res == FR_OK) {
            if (fs->fs_type != FS_EXFAT) {
                // Relies on dir_clear leaving the new cluster's first sector in the window, where
                // the two dot entries go.
                BYTE* w = fs->win;
                std::memset(w + DIR_Name, ' ', 11);
                w[DIR_Name] = '.';
                w[DIR_Attr] = AM_DIR;
                st32(w + DIR_CrtTime, tm);
                st32(w + DIR_ModTime, tm);
                st16(w + DIR_LstAccDate, (WORD)(tm >> 16));
                st_clust(fs, w, dcl);
                // The copy saves building the second entry by hand: one more dot turns "." into
                // "..", and its cluster becomes the parent's, with 0 for the root.
                std::memcpy(w + SZDIRE, w, SZDIRE);
                w[SZDIRE + 1] = '.';
                st_clust(fs, w + SZDIRE, dj.obj.sclust);
                fs->wflag = 1;
            }
            res = dir_register(&dj);
        }
    }
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            BYTE* d = fs->dirbuf;
            st32(d + XDIR_CrtTime, tm);
            st32(d + XDIR_ModTime, tm);
            st32(d + XDIR_AccTime, tm);
            st32(d + XDIR_FstClus, dcl);
            // A new directory occupies one whole cluster, and both sizes say so.
            st64(d + XDIR_FileSize, (QWORD)fs->csize * SS);
            st64(d + XDIR_ValidFileSize, (QWORD)fs->csize * SS);
            d[XDIR_GenFlags] = 1;
            d[XDIR_Attr] = AM_DIR;
            res = store_xdir(&dj);
        } else {
            st32(dj.dir + DIR_CrtTime, tm);
            st32(dj.dir + DIR_ModTime, tm);
            st16(dj.dir + DIR_LstAccDate, (WORD)(tm >> 16));
            st_clust(fs, dj.dir, dcl);
            dj.dir[DIR_Attr] = AM_DIR;
            fs->wflag = 1;
        }
        if (res == FR_OK) res = sync_fs(fs);
    } else if (dcl >= 2 && dcl != DISK_FAIL) {
        remove_chain(&sobj, dcl, 0);
    }
    return res;
}

FRESULT f_unlink(FATFS* fs, const TCHAR* path) {
    if (!path) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res == FR_OK && (dj.obj.attr & AM_RDO)) res = FR_DENIED;
    if (res == FR_OK) res = chk_lock(&dj, LockAccess::REMOVE);
    if (res != FR_OK) return res;
    // Carries the allocation details to remove_chain; on exFAT init_alloc_info fills in size and
    // status from the entry set.
    FFOBJID obj{};
    obj.fs = fs;
    DWORD dclst;
    if (fs->fs_type == FS_EXFAT) {
        init_alloc_info(fs, &obj);
        dclst = obj.sclust;
    } else {
        dclst = ld_clust(fs, dj.dir);
    }
    if (dj.obj.attr & AM_DIR) {
        // Refuses to remove the current directory. A start cluster of 0 is refused as well,
        // because scanning it would look at the root instead.
        if (dclst == fs->cdir || dclst == 0) {
            res = FR_DENIED;
        } else {
            FF_DIR sdj;
            sdj.obj.fs = fs;
            sdj.obj.sclust = dclst;
            sdj.obj.objsize = obj.objsize;
            sdj.obj.stat = obj.stat;
            res = dir_sdi(&sdj, 0);
            if (res == FR_OK) {
                // Finding any entry means the directory is not empty; FR_NO_FILE is the good
                // outcome.
                res = dir_read(&sdj, false);
                if (res == FR_OK) res = FR_DENIED;
                if (res == FR_NO_FILE) res = FR_OK;
            }
        }
    }
    if (res == FR_OK) {
        // The entry goes before its clusters. If the work stops in between, space is lost but no
        // entry points at clusters that may be reused. An empty file has no chain to free.
        res = dir_remove(&dj);
        if (res == FR_OK && dclst != 0) res = remove_chain(&obj, dclst, 0);
        if (res == FR_OK) res = sync_fs(fs);
    }
    return res;
}

// Registers the new name, copies the old entry's data to it and then removes the old entry. An
// interruption between the two leaves two names rather than none. The clusters themselves do not
// move.
FRESULT f_rename(FATFS* fs, const TCHAR* path_old, const TCHAR* path_new) {
    if (!path_old || !path_new) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR djo, djn;
    djo.obj.fs = fs;
    res = follow_path(&djo, path_old);
    if (res == FR_OK && (djo.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res == FR_OK) res = chk_lock(&djo, LockAccess::REMOVE);
    if (res != FR_OK) return res;

    // The object's own start cluster, to refuse moving a directory into its own subtree.
    bool is_dir = (djo.obj.attr & AM_DIR) != 0;
    // Must be read now: the later path search reuses the sector window and dirbuf, so the old
    // entry can't be reached through them afterwards. The same holds for the copy in buf.
    DWORD ocl = (fs->fs_type == FS_EXFAT) ? ld32(fs->dirbuf + XDIR_FstClus) : ld_clust(fs, djo.dir);
    DWORD watch = (is_dir && ocl >= 2) ? ocl : 0;
    BYTE buf[SZDIRE * 2];
    if (fs->fs_type == FS_EXFAT) {
        std::memcpy(buf, fs->dirbuf, SZDIRE * 2);
    } else {
        std::memcpy(buf, djo.dir, SZDIRE);
    }
    djn = djo;
    // Hands watch to the search for the new path; it is 0 for files, which have no subtree to
    // protect.
    res = follow_path(&djn, path_new, watch);
    if (res == FR_OK) {
        // Hitting the very same entry means the name changes in form only, such as its letter
        // case, so it counts as free. A different entry is a real clash.
        res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
    }
    if (res == FR_NO_FILE && (djn.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res == FR_NO_FILE && watch && fs->fs_type != FS_EXFAT) {
        // Walk up from the new parent through the ".." entries: the moved directory must not
        // be among its ancestors.
        DWORD p = djn.obj.sclust;
        // Moving /A to /A/B/C starts at B, whose ".." leads to A; that equals watch, so the move
        // is refused. The walk ends at the root (0). The depth limit stops it on a damaged volume
        // whose parent links form a loop.
        for (UINT depth = 0; p != 0 && res == FR_NO_FILE; depth++) {
            if (p == watch || depth > 4096) {
                res = FR_INVALID_NAME;
                break;
            }
            LBA_t sect = clst2sect(fs, p);
            if (!sect) {
                res = FR_INT_ERR;
                break;
            }
            FRESULT r = move_window(fs, sect);
            if (r != FR_OK) {
                res = r;
                break;
            }
            const BYTE* dd = fs->win + SZDIRE;
            if (dd[0] != '.' || dd[1] != '.') break;
            p = ld_clust(fs, dd);
            if (fs->fs_type == FS_FAT32 && p == fs->dirbase) p = 0;
        }
    }
    if (res != FR_NO_FILE) return res;

    res = dir_register(&djn);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        // The new name's entry count, length and hash were set by dir_register and must survive
        // the copy of the old entries, which carry the old name's values.
        BYTE nf = fs->dirbuf[XDIR_NumSec], nn = fs->dirbuf[XDIR_NumName];
        WORD nh = ld16(fs->dirbuf + XDIR_NameHash);
        std::memcpy(fs->dirbuf, buf, SZDIRE * 2);
        fs->dirbuf[XDIR_NumSec] = nf;
        fs->dirbuf[XDIR_NumName] = nn;
        st16(fs->dirbuf + XDIR_NameHash, nh);
        if (!(fs->dirbuf[XDIR_Attr] & AM_DIR)) fs->dirbuf[XDIR_Attr] |= AM_ARC;
        res = store_xdir(&djn);
        // exFAT keeps the location of the current directory's own entry set in the volume, so
        // moving that directory means updating it.
        if (res == FR_OK && is_dir && fs->cdir == ocl && ocl) {
            fs->cdc_scl = djn.obj.sclust;
            fs->cdc_size = ((DWORD)djn.obj.objsize & 0xFFFFFF00) | djn.obj.stat;
            fs->cdc_ofs = djn.blk_ofs;
        }
    } else {
        BYTE* dir = djn.dir;
        // Offset 13 skips the short name, the attribute and the case flags of the name, which
        // belong to the new entry. The attribute is copied separately, and files get the archive
        // bit.
        std::memcpy(dir + 13, buf + 13, SZDIRE - 13);
        dir[DIR_Attr] = buf[DIR_Attr];
        if (!(dir[DIR_Attr] & AM_DIR)) dir[DIR_Attr] |= AM_ARC;
        fs->wflag = 1;
        // A directory with a new parent needs its ".." entry redirected; a rename within the same
        // parent leaves it correct.
        if ((dir[DIR_Attr] & AM_DIR) && djo.obj.sclust != djn.obj.sclust && ocl) {
            LBA_t sect = clst2sect(fs, ocl);
            if (sect == 0) {
                res = FR_INT_ERR;
            } else {
                res = move_window(fs, sect);
                BYTE* dd = fs->win + SZDIRE;
                if (res == FR_OK && dd[0] == '.' && dd[1] == '.') {
                    st_clust(fs, dd, djn.obj.sclust);
                    fs->wflag = 1;
                }
            }
        }
    }
    if (res == FR_OK) {
        res = dir_remove(&djo);
        if (res == FR_OK) res = sync_fs(fs);
    }
    return res;
}

// Bits set in mask take their value from attr and the others keep theirs: attr AM_RDO with mask
// AM_RDO | AM_HID sets read-only and clears hidden.
FRESULT f_chmod(FATFS* fs, const TCHAR* path, BYTE attr, BYTE mask) {
    if (!path) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    // Drops all other bits, so the directory attribute can't be changed through here.
    mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
    if (fs->fs_type == FS_EXFAT) {
        fs->dirbuf[XDIR_Attr] = (BYTE)((attr & mask) | (fs->dirbuf[XDIR_Attr] & ~mask));
        res = store_xdir(&dj);
    } else {
        dj.dir[DIR_Attr] = (BYTE)((attr & mask) | (dj.dir[DIR_Attr] & ~mask));
        fs->wflag = 1;
    }
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_utime(FATFS* fs, const TCHAR* path, const FILINFO* fno) {
    if (!path || !fno) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    // The date takes the upper 16 bits and the time the lower 16, matching the layout of the
    // stored field.
    DWORD tm = (DWORD)fno->fdate << 16 | fno->ftime;
    if (fs->fs_type == FS_EXFAT) {
        st32(fs->dirbuf + XDIR_ModTime, tm);
        // The finer part of the old time would otherwise be added to the new one.
        fs->dirbuf[XDIR_ModTime10] = 0;
        res = store_xdir(&dj);
    } else {
        st32(dj.dir + DIR_ModTime, tm);
        fs->wflag = 1;
    }
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

// Stores the start cluster of the directory, not its path. On exFAT the parent's start, its packed
// size and status, and the offset of the entry set are stored too, because exFAT directories have
// no ".." entry to find them from.
FRESULT f_chdir(FATFS* fs, const TCHAR* path) {
    if (!path) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        if (dj.fn[NSFLAG] & NS_NONAME) {
            // The path ended at the origin directory, so there is no entry to read and obj already
            // describes the target.
            fs->cdir = dj.obj.sclust;
            if (fs->fs_type == FS_EXFAT) {
                fs->cdc_scl = dj.obj.c_scl;
                fs->cdc_size = dj.obj.c_size;
                fs->cdc_ofs = dj.obj.c_ofs;
            }
        } else if (dj.obj.attr & AM_DIR) {
            if (fs->fs_type == FS_EXFAT) {
                fs->cdir = ld32(fs->dirbuf + XDIR_FstClus);
                fs->cdc_scl = dj.obj.sclust;
                fs->cdc_size = ((DWORD)dj.obj.objsize & 0xFFFFFF00) | dj.obj.stat;
                fs->cdc_ofs = dj.blk_ofs;
            } else {
                DWORD cl = ld_clust(fs, dj.dir);
                if (fs->fs_type == FS_FAT32 && cl == fs->dirbase) cl = 0;
                fs->cdir = cl;
            }
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    return res;
}

// Builds the path backwards from the end of buff: each round reads "..", then searches the parent
// for the entry whose start cluster is the child's. The finished text is moved to the front. On
// exFAT there are no dot entries to climb, so the result is "/".
FRESULT f_getcwd(FATFS* fs, TCHAR* buff, UINT len) {
    if (!buff || len < 2) return FR_NOT_ENOUGH_CORE;
    buff[0] = 0;
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    FF_DIR dj;
    dj.obj.fs = fs;
    dj.obj.stat = 0;
    dj.obj.objsize = 0;
    UINT i = len;
    if (fs->fs_type != FS_EXFAT) {
        FILINFO fno;
        dj.obj.sclust = fs->cdir;
        DWORD ccl;
        while ((ccl = dj.obj.sclust) != 0) {
            // The second entry of a subdirectory is "..", at offset SZDIRE.
            res = dir_sdi(&dj, 1 * SZDIRE);
            if (res != FR_OK) break;
            res = move_window(fs, dj.sect);
            if (res != FR_OK) break;
            if (dj.dir[0] != '.' || dj.dir[1] != '.') {
                res = FR_INT_ERR;
                break;
            }
            DWORD pcl = ld_clust(fs, dj.dir);
            if (fs->fs_type == FS_FAT32 && pcl == fs->dirbase) pcl = 0;
            dj.obj.sclust = pcl;
            res = dir_sdi(&dj, 0);
            if (res != FR_OK) break;
            do {
                res = dir_read(&dj, false);
                if (res != FR_OK) break;
                if (ccl == ld_clust(fs, dj.dir)) break;
                res = dir_next(&dj, false);
            } while (res == FR_OK);
            // A parent without an entry for its child is a damaged tree, not an ordinary end of
            // search.
            if (res == FR_NO_FILE) res = FR_INT_ERR;
            if (res != FR_OK) break;
            get_fileinfo(&dj, &fno);
            UINT n = 0;
            while (fno.fname[n]) n++;
            // Room is needed for the name, its slash and one spare byte for the final terminator.
            if (i < n + 2) {
                res = FR_NOT_ENOUGH_CORE;
                break;
            }
            while (n) buff[--i] = fno.fname[--n];
            buff[--i] = '/';
        }
    }
    if (res != FR_OK) {
        buff[0] = 0;
        return res;
    }
    // Nothing was added, so the current directory is the root.
    if (i == len) buff[--i] = '/';
    // With len 8 and the path /ab/c, the text sits at 3 to 7, moves to 0 to 4, and the terminator
    // goes to 5.
    UINT n = 0;
    while (i < len) buff[n++] = buff[i++];
    buff[n] = 0;
    return FR_OK;
}

// Either output may be null to skip it. A volume without a label gives an empty string and FR_OK.
// The label buffer needs up to 34 bytes: 11 units of at most three UTF-8 bytes each, plus the
// terminator.
FRESULT f_getlabel(FATFS* fs, TCHAR* label, DWORD* vsn) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    if (label) {
        FF_DIR dj;
        dj.obj.fs = fs;
        dj.obj.sclust = 0;
        dj.obj.stat = 0;
        dj.obj.objsize = 0;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) res = dir_read(&dj, true);
        UINT di = 0;
        if (res == FR_OK) {
            if (fs->fs_type == FS_EXFAT) {
                WCHAR w[11];
                UINT n = dj.dir[XDIR_NumLabel];
                // Limits a damaged length byte to the 11 units that the array and the entry can
                // hold.
                if (n > 11) n = 11;
                for (UINT si = 0; si < n; si++) w[si] = ld16(dj.dir + XDIR_Label + si * 2);
                for (UINT si = 0; si < n; si++) {
                    DWORD uc = w[si];
                    if (uc >= 0xD800 && uc <= 0xDBFF && si + 1 < n && w[si + 1] >= 0xDC00 && w[si + 1] <= 0xDFFF) {
                        // Joins a surrogate pair: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600. A surrogate without its partner becomes '?'.
                        uc = 0x10000 + ((uc - 0xD800) << 10) + (w[++si] - 0xDC00);
                    } else if (uc >= 0xD800 && uc <= 0xDFFF) {
                        uc = '?';
                    }
                    di += utf8_put(uc, label + di);
                }
            } else {
                for (UINT si = 0; si < 11; si++) {
                    DWORD uc = oem2uni(dj.dir[si]);
                    if (uc == 0) uc = '?';
                    di += utf8_put(uc, label + di);
                }
                while (di && label[di - 1] == ' ') di--;
            }
        }
        label[di] = 0;
        if (res == FR_NO_FILE) res = FR_OK;
    }
    if (res == FR_OK && vsn) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            // The serial number's offset depends on the type; these are the places where the
            // formatting code stores it.
            UINT at = (fs->fs_type == FS_EXFAT) ? 100 : (fs->fs_type == FS_FAT32) ? 67 : 39;
            *vsn = ld32(fs->win + at);
        }
    }
    return res;
}

// Checks and converts the whole label before touching the disk, so a bad one changes nothing. It
// then updates the root directory entry and, on FAT, the boot records. An empty label removes the
// existing one.
FRESULT f_setlabel(FATFS* fs, const TCHAR* label) {
    if (!label) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    NameScope ns(fs);
    BYTE dirvn[22];
    UINT di = 0;
    const TCHAR* p = label;
    if (fs->fs_type == FS_EXFAT) {
        std::memset(dirvn, 0, sizeof dirvn);
        // A control character ends the label, just as the terminating zero does.
        while ((BYTE)*p >= ' ') {
            DWORD dc = utf8_next(&p);
            if (dc == 0xFFFFFFFF) return FR_INVALID_NAME;
            if (dc >= 0x10000) {
                // A character beyond 0xFFFF takes two units, so at most nine may be in use before
                // it... ten slots filled leave room for one unit only. The high half is stored
                // here and the low half by the common code below.
                if (di >= 10) return FR_INVALID_NAME;
                dc -= 0x10000;
                st16(dirvn + di * 2, (WCHAR)(0xD800 + (dc >> 10)));
                di++;
                dc = 0xDC00 + (dc & 0x3FF);
            } else if (dc < 0x80 && std::strchr("\"*/:<>?\\|\x7F", (int)dc)) {
                return FR_INVALID_NAME;
            }
            if (di >= 11) return FR_INVALID_NAME;
            st16(dirvn + di * 2, (WCHAR)dc);
            di++;
        }
    } else {
        std::memset(dirvn, ' ', 11);
        while ((BYTE)*p >= ' ') {
            DWORD dc = utf8_next(&p);
            if (dc == 0xFFFFFFFF) return FR_INVALID_NAME;
            BYTE wc = (dc < 0x10000) ? uni2oem(wtoupper(dc)) : 0;
            // The zero test must come first, since strchr would find the string's terminator for
            // 0.
            if (wc == 0 || std::strchr("\"*+,./:;<=>?[\\]|\x7F", (int)wc) || di >= 11) {
                return FR_INVALID_NAME;
            }
            dirvn[di++] = wc;
        }
        // This first byte marks a deleted entry, so such a label would vanish.
        if (dirvn[0] == DDEM) return FR_INVALID_NAME;
        while (di && dirvn[di - 1] == ' ') di--;
    }

    FF_DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = 0;
    dj.obj.stat = 0;
    dj.obj.objsize = 0;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true);
        if (res == FR_OK) {
            if (fs->fs_type == FS_EXFAT) {
                // exFAT keeps the entry even for an empty label and just sets its length to 0; FAT
                // marks the entry deleted instead.
                dj.dir[XDIR_NumLabel] = (BYTE)di;
                std::memcpy(dj.dir + XDIR_Label, dirvn, 22);
            } else if (di != 0) {
                std::memcpy(dj.dir, dirvn, 11);
            } else {
                dj.dir[DIR_Name] = DDEM;
            }
            fs->wflag = 1;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
            // With no entry and an empty label there is nothing to change in the directory.
            if (di != 0) {
                res = dir_alloc(&dj, 1);
                if (res == FR_OK) {
                    std::memset(dj.dir, 0, SZDIRE);
                    if (fs->fs_type == FS_EXFAT) {
                        dj.dir[XDIR_Type] = ET_VLABEL;
                        dj.dir[XDIR_NumLabel] = (BYTE)di;
                        std::memcpy(dj.dir + XDIR_Label, dirvn, 22);
                    } else {
                        dj.dir[DIR_Attr] = AM_VOL;
                        std::memcpy(dj.dir, dirvn, 11);
                        DWORD tm = fattime_now();
                        st32(dj.dir + DIR_ModTime, tm);
                    }
                    fs->wflag = 1;
                }
            }
        }
    }
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        // The boot record carries the label too (and FAT32 keeps a backup boot record).
        UINT at = (fs->fs_type == FS_FAT32) ? 71 : 43;
        UINT sig = (fs->fs_type == FS_FAT32) ? 66 : 38;
        const BYTE* lab = di ? dirvn : (const BYTE*)"NO NAME    ";
        for (UINT copy = 0; copy < 2 && res == FR_OK; copy++) {
            if (copy == 1 && fs->fs_type != FS_FAT32) break;
            LBA_t bs = fs->volbase + (copy ? 6 : 0);
            res = move_window(fs, bs);
            if (res != FR_OK) break;
            // Leaves the backup alone unless it looks like a boot record with the extended fields;
            // without the 0x29 mark the label field isn't there.
            if (copy == 1 && (ld16(fs->win + 510) != 0xAA55 || fs->win[sig] != 0x29)) break;
            if (fs->win[sig] == 0x29) {
                std::memcpy(fs->win + at, lab, 11);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}
