// Open-file locks of the FAT kit: a small table of the files that are open, so that a file open
// for writing has no second handle, and an open file is never removed, renamed, or truncated by
// another open (any of which would leave a handle writing into clusters that are no longer its
// own). Several handles may read one file. A file is known by the start cluster of its directory
// and the offset of its entry there; an entry counts only while its volume keeps the mount
// generation it was taken in.
#include "ff_impl.h"

namespace ff {

namespace {

constexpr WORD WRITER = 0x100;  // ctr of an entry held by the one writer

struct OpenFile {
    FATFS* fs;   // nullptr: free
    WORD id;     // fs->id when taken
    WORD ctr;    // readers, or WRITER
    DWORD clu;   // start cluster of the containing directory
    DWORD ofs;   // offset of the entry in it
};

OpenFile open_files[FF_FS_LOCK];

bool same_file(const OpenFile& e, const FF_DIR* dp) {
    return e.fs == dp->obj.fs && e.id == dp->obj.fs->id && e.clu == dp->obj.sclust && e.ofs == dp->dptr;
}

// A free slot, or one left by an earlier mount of the same volume.
bool reusable(const OpenFile& e, const FATFS* fs) { return e.fs == nullptr || (e.fs == fs && e.id != fs->id); }

}  // namespace

FRESULT chk_lock(const FF_DIR* dp, LockAccess acc) {
    for (const OpenFile& e : open_files) {
        if (e.fs != nullptr && same_file(e, dp)) {
            // Another reader may join readers; anything else meets a lock.
            return (acc == LockAccess::READ && e.ctr != WRITER) ? FR_OK : FR_LOCKED;
        }
    }
    return (acc == LockAccess::REMOVE || lock_room(dp->obj.fs)) ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

bool lock_room(const FATFS* fs) {
    for (const OpenFile& e : open_files) {
        if (reusable(e, fs)) return true;
    }
    return false;
}

UINT inc_lock(const FF_DIR* dp, bool write) {
    UINT slot = FF_FS_LOCK;
    for (UINT i = 0; i < FF_FS_LOCK; i++) {
        if (open_files[i].fs != nullptr && same_file(open_files[i], dp)) {
            slot = i;
            break;
        }
    }
    if (slot == FF_FS_LOCK) {
        for (UINT i = 0; i < FF_FS_LOCK && slot == FF_FS_LOCK; i++) {
            if (reusable(open_files[i], dp->obj.fs)) slot = i;
        }
        if (slot == FF_FS_LOCK) return 0;
        open_files[slot] = OpenFile{dp->obj.fs, dp->obj.fs->id, 0, dp->obj.sclust, dp->dptr};
    }
    OpenFile& e = open_files[slot];
    if (write ? e.ctr != 0 : e.ctr == WRITER) return 0;
    e.ctr = write ? WRITER : (WORD)(e.ctr + 1);
    return slot + 1;
}

void dec_lock(UINT lockid) {
    if (lockid == 0 || lockid > FF_FS_LOCK) return;
    OpenFile& e = open_files[lockid - 1];
    if (e.ctr == WRITER || e.ctr <= 1) {
        e = OpenFile{};
    } else {
        e.ctr--;
    }
}

void clear_locks(const FATFS* fs) {
    for (OpenFile& e : open_files) {
        if (e.fs == fs) e = OpenFile{};
    }
}

}  // namespace ff
