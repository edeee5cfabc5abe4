// Velvane FAT kit: FAT12/16/32 and exFAT with long file names (UTF-8 API text, code page 437
// short names), in the FatFs calling convention where every call takes its volume (FATFS*)
// explicitly and the volume names its block device (FATFS::drv) for the disk hooks.
//
// Names, result codes, mode bits and structure fields follow FatFs so that code written for
// FatFs (the VFS glue, the workflow services) uses this kit unchanged. Differences worth knowing:
//   * one 512-byte sector window per volume is the only sector buffer (files share it);
//   * f_readdir does not report the "." and ".." entries of FAT subdirectories (exFAT has none),
//     so a listing looks the same on every FAT type;
//   * on exFAT, ".." in a path and f_getcwd need parent links that exFAT does not store: as in
//     FatFs, ".." stays in the same directory and f_getcwd reports "/" (callers that need
//     them keep absolute paths themselves, as the os module does);
//   * a directory cannot be renamed into its own subtree (FR_INVALID_NAME, nothing changed);
//   * file reads and seeks stop with FR_INT_ERR where a cluster chain loops or leaves the
//     volume, and no sector outside the volume is ever read or written;
//   * the kit takes no lock: callers keep two writers of one volume apart;
//   * open files are locked (FF_FS_LOCK files at once, FR_TOO_MANY_OPEN_FILES beyond): a file
//     open for writing cannot be opened again, and an open file cannot be removed, renamed,
//     renamed over or re-created (FR_LOCKED); several handles may read one file.
// The sector size is fixed at 512 bytes. No heap is used; buffers are lent by the caller
// (the f_mkfs work area, the fast-seek cluster table).
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef uint64_t FSIZE_t;  // file sizes and offsets (exFAT files may exceed 4 GiB)
typedef uint32_t LBA_t;    // sector numbers

#define FF_MAX_SS 512
#define FF_MIN_SS 512
#define FF_MAX_LFN 255
#define FF_LFN_BUF 255  // bytes of UTF-8 name that FILINFO::fname holds (plus terminator)
#define FF_SFN_BUF 12
#define FF_USE_LFN 2
#define FF_FS_EXFAT 1
#define FF_FS_RPATH 2
#define FF_USE_FASTSEEK 1
#define FF_CODE_PAGE 437
#define FF_LFN_UNICODE 2  // UTF-8
#define FF_FS_READONLY 0
#define FF_FS_TINY 1
#define FF_FS_LOCK 16  // files open at once, all volumes together

// Volume (file system object). The embedder sets drv (its block device, handed to every disk
// hook) and part (0: the whole device or the first FAT partition of an MBR; 1-4: that MBR
// partition) before f_mount. Fields after that are the kit's; csize and n_fatent may be read
// (cluster size in sectors, FAT entries = clusters + 2).
struct FATFS {
    void* drv;          // block device of the volume
    BYTE part;          // partition number (see above)
    BYTE fs_type;       // 0: not mounted, FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT
    BYTE n_fats;        // number of FATs (1 or 2)
    BYTE wflag;         // the window differs from the disk
    BYTE fsi_flag;      // FAT32 FSInfo: bit0 to be written, bit7 disabled
    WORD id;            // mount generation: objects of an earlier mount are invalid
    WORD n_rootdir;     // FAT12/16 root directory entries
    WORD csize;         // sectors per cluster
    WCHAR* lfnbuf;      // name work buffer of the running call (on its stack)
    BYTE* dirbuf;       // exFAT entry-set work buffer of the running call (on its stack)
    DWORD last_clst;    // last allocated cluster (allocation hint)
    DWORD free_clst;    // free clusters, 0xFFFFFFFF when unknown
    DWORD cdir;         // start cluster of the current directory (0: root)
    DWORD cdc_scl;      // exFAT: where the current directory's entry lives (containing
    DWORD cdc_size;     //   directory's start cluster, size|status, entry offset)
    DWORD cdc_ofs;
    DWORD n_fatent;     // clusters + 2
    DWORD fsize;        // sectors per FAT
    LBA_t volbase;      // first sector of the volume
    LBA_t fatbase;      // first sector of the FAT
    LBA_t dirbase;      // FAT12/16: first root directory sector; FAT32/exFAT: root cluster
    LBA_t database;     // first sector of cluster 2
    LBA_t bitbase;      // exFAT: first sector of the allocation bitmap
    LBA_t winsect;      // sector held in win (0xFFFFFFFF: none)
    alignas(4) BYTE win[FF_MAX_SS];  // the sector window
};

// Object identity shared by files and directories.
struct FFOBJID {
    FATFS* fs;
    WORD id;            // fs->id at open
    BYTE attr;
    BYTE stat;          // exFAT: bit1 contiguous (no FAT chain), bit2 size changed
    DWORD sclust;       // start cluster (0: none, or the root)
    FSIZE_t objsize;    // size in bytes
    DWORD c_scl;        // exFAT: containing directory start cluster
    DWORD c_size;       // exFAT: containing directory size (bits 8-31) and status (bits 0-7)
    DWORD c_ofs;        // exFAT: offset of the entry set in the containing directory
};

// Open file.
struct FIL {
    FFOBJID obj;
    BYTE flag;          // FA_ bits and FA_MODIFIED/FA_DIRTY (internal)
    BYTE err;           // sticky error (an FRESULT)
    FSIZE_t fptr;       // read/write position
    DWORD clust;        // cluster of fptr (0 when fptr is 0)
    LBA_t sect;         // sector of fptr (0: unknown)
    LBA_t dir_sect;     // FAT: sector holding the directory entry
    UINT dir_ofs;       // FAT: offset of the directory entry in that sector
    DWORD* cltbl;       // fast-seek cluster link map (NULL: not used)
    UINT lockid;        // its entry in the open-file table (1-based)
};

// Open directory (named FF_DIR so that it can live beside the host's <dirent.h>).
struct FF_DIR {
    FFOBJID obj;
    DWORD dptr;         // offset of the current entry
    DWORD clust;        // its cluster (0: FAT12/16 static root)
    LBA_t sect;         // its sector (0: end of directory)
    BYTE* dir;          // pointer to the entry in fs->win
    BYTE fn[12];        // short name being looked for (11 bytes + status)
    DWORD blk_ofs;      // offset of the first entry of the current name set (0xFFFFFFFF: none)
};

// Entry information.
struct FILINFO {
    FSIZE_t fsize;
    WORD fdate;         // FAT date: bits 15-9 year-1980, 8-5 month, 4-0 day
    WORD ftime;         // FAT time: bits 15-11 hour, 10-5 minute, 4-0 second/2
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];  // short name ("" on exFAT)
    TCHAR fname[FF_LFN_BUF + 1];    // long name (UTF-8); "" from f_readdir marks the end
};

enum FRESULT {
    FR_OK = 0,
    FR_DISK_ERR,               // 1 the block device failed
    FR_INT_ERR,                // 2 inconsistent volume (or internal error)
    FR_NOT_READY,              // 3 the device did not initialise
    FR_NO_FILE,                // 4
    FR_NO_PATH,                // 5
    FR_INVALID_NAME,           // 6
    FR_DENIED,                 // 7 refused (full directory, read-only entry, not empty, ...)
    FR_EXIST,                  // 8
    FR_INVALID_OBJECT,         // 9
    FR_WRITE_PROTECTED,        // 10
    FR_INVALID_DRIVE,          // 11
    FR_NOT_ENABLED,            // 12
    FR_NO_FILESYSTEM,          // 13
    FR_MKFS_ABORTED,           // 14
    FR_TIMEOUT,                // 15
    FR_LOCKED,                 // 16
    FR_NOT_ENOUGH_CORE,        // 17
    FR_TOO_MANY_OPEN_FILES,    // 18
    FR_INVALID_PARAMETER       // 19
};

// File system types (FATFS::fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// f_open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs options.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// Attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_DIR 0x10
#define AM_ARC 0x20

// f_lseek offset that builds the fast-seek table.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

// Volume management.
FRESULT f_mount(FATFS* fs);
FRESULT f_umount(FATFS* fs);
FRESULT f_mkfs(FATFS* fs, BYTE opt, DWORD au, void* work, UINT len);
FRESULT f_getfree(FATFS* fs, DWORD* nclst);
FRESULT f_getlabel(FATFS* fs, TCHAR* label, DWORD* vsn);  // label: 12 bytes for ASCII, 34 in general
FRESULT f_setlabel(FATFS* fs, const TCHAR* label);

// Files.
FRESULT f_open(FATFS* fs, FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);

// Directories and entries.
FRESULT f_opendir(FATFS* fs, FF_DIR* dp, const TCHAR* path);
FRESULT f_closedir(FF_DIR* dp);
FRESULT f_readdir(FF_DIR* dp, FILINFO* fno);  // fno NULL: rewind
FRESULT f_mkdir(FATFS* fs, const TCHAR* path);
FRESULT f_unlink(FATFS* fs, const TCHAR* path);
FRESULT f_rename(FATFS* fs, const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(FATFS* fs, const TCHAR* path, FILINFO* fno);
FRESULT f_chmod(FATFS* fs, const TCHAR* path, BYTE attr, BYTE mask);
FRESULT f_utime(FATFS* fs, const TCHAR* path, const FILINFO* fno);
FRESULT f_chdir(FATFS* fs, const TCHAR* path);
FRESULT f_getcwd(FATFS* fs, TCHAR* buff, UINT len);

inline FSIZE_t f_size(const FIL* fp) { return fp->obj.objsize; }
inline FSIZE_t f_tell(const FIL* fp) { return fp->fptr; }
inline bool f_eof(const FIL* fp) { return fp->fptr == fp->obj.objsize; }
inline BYTE f_error(const FIL* fp) { return fp->err; }
inline FRESULT f_rewind(FIL* fp) { return f_lseek(fp, 0); }
inline FRESULT f_rewinddir(FF_DIR* dp) { return f_readdir(dp, nullptr); }

// ---- Hooks supplied by the embedding code -------------------------------------------------

typedef BYTE DSTATUS;
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

enum DRESULT { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR };

// disk_ioctl commands.
#define CTRL_SYNC 0         // finish pending writes
#define GET_SECTOR_COUNT 1  // LBA_t: sectors of the device
#define GET_SECTOR_SIZE 2   // WORD: always 512 here
#define GET_BLOCK_SIZE 3    // DWORD: erase block in sectors (alignment of new volumes)
#define CTRL_TRIM 4         // LBA_t[2]: first and last sector no longer in use
#define IOCTL_INIT 5        // DSTATUS: initialise (the glue may route disk_initialize here)
#define IOCTL_STATUS 6      // DSTATUS: status (the glue may route disk_status here)

DSTATUS disk_initialize(void* drv);
DSTATUS disk_status(void* drv);
DRESULT disk_read(void* drv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(void* drv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(void* drv, BYTE cmd, void* buff);

DWORD get_fattime(void);  // FAT date (high word) and time (low word) of new and changed entries
DWORD make_volid(void);   // serial number of a new volume
