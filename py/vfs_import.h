// What a path is for import: the VFS answers, the importer asks.
#pragma once

typedef enum {
    ZN_IMPORT_STAT_NO_EXIST = 0,
    ZN_IMPORT_STAT_DIR = 1,
    ZN_IMPORT_STAT_FILE = 2,
} zn_import_stat_t;

// Looks the path up on the mounted file systems (defined with the VFS layer).
zn_import_stat_t zn_vfs_import_stat(const char *path);
