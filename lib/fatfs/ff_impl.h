// Internals shared by the FAT kit's sources (not for users of the kit).
#pragma once

#include "ff.h"

#include <cstring>

namespace ff {

constexpr UINT SS = 512;       // sector size
constexpr UINT SZDIRE = 32;    // directory entry size
constexpr DWORD MAX_FAT12 = 0xFF5;
constexpr DWORD MAX_FAT16 = 0xFFF5;
constexpr DWORD MAX_FAT32 = 0x0FFFFFF5;
constexpr DWORD MAX_EXFAT = 0x7FFFFFFD;
constexpr DWORD MAX_DIR = 0x200000;      // largest FAT directory (bytes)
constexpr DWORD MAX_DIR_EX = 0x10000000; // largest exFAT directory (bytes)
constexpr LBA_t NO_SECT = 0xFFFFFFFF;
constexpr DWORD DISK_FAIL = 0xFFFFFFFF;  // get_fat / create_chain: disk error
constexpr DWORD EXFAT_MAX_SET = 19;      // file + stream + 17 name entries (255 characters)

// FIL::flag internal bits.
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// FAT directory entry fields.
constexpr UINT DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14,
               DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_ModTime = 22, DIR_FstClusLO = 26,
               DIR_FileSize = 28;
constexpr UINT LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26;
// exFAT entry fields.
constexpr UINT XDIR_Type = 0, XDIR_NumLabel = 1, XDIR_Label = 2, XDIR_CaseSum = 4,
               XDIR_NumSec = 1, XDIR_SetSum = 2, XDIR_Attr = 4, XDIR_CrtTime = 8, XDIR_ModTime = 12,
               XDIR_AccTime = 16, XDIR_CrtTime10 = 20, XDIR_ModTime10 = 21, XDIR_CrtTZ = 22,
               XDIR_ModTZ = 23, XDIR_AccTZ = 24, XDIR_GenFlags = 33, XDIR_NumName = 35,
               XDIR_NameHash = 36, XDIR_ValidFileSize = 40, XDIR_FstClus = 52, XDIR_FileSize = 56;
constexpr BYTE ET_BITMAP = 0x81, ET_UPCASE = 0x82, ET_VLABEL = 0x83, ET_FILEDIR = 0x85,
               ET_STREAM = 0xC0, ET_FILENAME = 0xC1;
constexpr BYTE DDEM = 0xE5;   // deleted entry mark
constexpr BYTE RDDEM = 0x05;  // stands for 0xE5 as first name byte
constexpr BYTE LLEF = 0x40;   // last long-name entry flag

// Name status (FF_DIR::fn[11]).
constexpr BYTE NSFLAG = 11;
constexpr BYTE NS_LOSS = 0x01, NS_LFN = 0x02, NS_LAST = 0x04, NS_BODY = 0x08, NS_EXT = 0x10,
               NS_DOT = 0x20, NS_NOLFN = 0x40, NS_NONAME = 0x80;

inline WORD ld16(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline QWORD ld64(const BYTE* p) { return (QWORD)ld32(p) | ((QWORD)ld32(p + 4) << 32); }
inline void st16(BYTE* p, WORD v) { p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); }
inline void st32(BYTE* p, DWORD v) {
    p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); p[2] = (BYTE)(v >> 16); p[3] = (BYTE)(v >> 24);
}
inline void st64(BYTE* p, QWORD v) { st32(p, (DWORD)v); st32(p + 4, (DWORD)(v >> 32)); }

// Name work buffers of one call, on its stack (FatFs's FF_USE_LFN 2). They must be
// registered in the volume (use_names) before any name or exFAT entry-set work.
struct NameBuf {
    WCHAR lfn[FF_MAX_LFN + 1];
    alignas(4) BYTE dir[EXFAT_MAX_SET * SZDIRE];
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
inline void use_names(FATFS* fs, NameBuf& nb) { fs->lfnbuf = nb.lfn; fs->dirbuf = nb.dir; }
#pragma GCC diagnostic pop

// ---- Unicode and code page (ff_unicode.cpp) ----
WCHAR oem2uni(BYTE c);              // CP437 byte (>= 0x80) to Unicode, 0 when none
BYTE uni2oem(DWORD uc);             // Unicode to CP437 byte, 0 when none
DWORD wtoupper(DWORD uc);           // simple upper-case mapping (BMP)
DWORD utf8_next(const char** p);    // decode one character; 0xFFFFFFFF on bad sequence
UINT utf8_put(DWORD uc, char* out); // encode, returns bytes (1..4)

// ---- Volume, window, FAT and bitmap (ff_volume.cpp) ----
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, LBA_t sect);
FRESULT sync_fs(FATFS* fs);
LBA_t clst2sect(const FATFS* fs, DWORD clst);
DWORD get_fat(FFOBJID* obj, DWORD clst);
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val);
FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD ncl, bool on);
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst);
DWORD create_chain(FFOBJID* obj, DWORD clst);
FRESULT make_chained(FFOBJID* obj);
FRESULT mount_volume(FATFS* fs, bool write);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
DWORD count_free_scan(FATFS* fs, FRESULT* res);
DWORD fattime_now();

// ---- Open-file locks (ff_lock.cpp) ----
enum class LockAccess { READ, WRITE, REMOVE };  // REMOVE: unlink or rename, needs no new slot
FRESULT chk_lock(const FF_DIR* dp, LockAccess acc);  // may the entry found in dp be opened so?
bool lock_room(const FATFS* fs);                     // is a slot free for one more file?
UINT inc_lock(const FF_DIR* dp, bool write);         // takes the lock: its id, 0 when refused
void dec_lock(UINT lockid);
void clear_locks(const FATFS* fs);                   // forgets every lock of the volume

// ---- Directories and names (ff_dir.cpp) ----
FRESULT dir_clear(FATFS* fs, DWORD clst);
FRESULT dir_sdi(FF_DIR* dp, DWORD ofs);
FRESULT dir_next(FF_DIR* dp, bool stretch);
FRESULT dir_alloc(FF_DIR* dp, UINT n_ent);
DWORD ld_clust(const FATFS* fs, const BYTE* dir);
void st_clust(const FATFS* fs, BYTE* dir, DWORD cl);
FRESULT dir_read(FF_DIR* dp, bool vol);
FRESULT dir_find(FF_DIR* dp);
FRESULT dir_register(FF_DIR* dp);
FRESULT dir_remove(FF_DIR* dp);
void get_fileinfo(FF_DIR* dp, FILINFO* fno);
FRESULT follow_path(FF_DIR* dp, const TCHAR* path, DWORD watch_clst = 0);
FRESULT load_xdir(FF_DIR* dp);
FRESULT load_obj_xdir(FF_DIR* dp, const FFOBJID* obj);
FRESULT store_xdir(FF_DIR* dp);
void init_alloc_info(FATFS* fs, FFOBJID* obj);
void create_xdir(BYTE* dirb, const WCHAR* lfn);
WORD xdir_sum(const BYTE* dir);
BYTE sum_sfn(const BYTE* dir);
bool is_dot_entry(const BYTE* dir);

}  // namespace ff
