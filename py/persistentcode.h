// Loading compiled-module (.zny) files.
#pragma once

#include "py/emitglue.h"
#include "py/reader.h"

typedef struct _zn_compiled_module_t {
    zn_module_context_t *context; // the context to fill (for an import, the new module itself)
    const zn_raw_code_t *rc;      // the loaded top-level raw code
} zn_compiled_module_t;

// Loads from a byte reader, filling cm->context->constants and setting cm->rc. The reader is
// closed when loading ends, successfully or by an exception.
void zn_raw_code_load(zn_reader_t *reader, zn_compiled_module_t *cm);
// The same over the VFS file reader (OSError when the file cannot be opened).
void zn_raw_code_load_file(qstr filename, zn_compiled_module_t *cm);
