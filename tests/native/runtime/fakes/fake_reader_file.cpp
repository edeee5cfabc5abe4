// Readers of files (the file system's area): not reached by these tests.
#define ZN_FAKE __attribute__((weak))
#include "py/reader.h"
#include "py/runtime.h"

ZN_FAKE void zn_reader_new_file(zn_reader_t *reader, qstr filename) { zn_raise_OSError(2); }
