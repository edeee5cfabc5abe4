// The VFS file reader, while the VFS is missing: no file can be opened.
#define ZN_FAKE __attribute__((weak))
#include <errno.h>

#include "py/reader.h"
#include "py/runtime.h"

ZN_FAKE void zn_reader_new_file(zn_reader_t *reader, qstr filename) { zn_raise_OSError(ENOENT); }
