// The console's message printer and line editor while they are missing.
#define ZN_FAKE __attribute__((weak))
#include <stdio.h>

#include "py/messages.h"
#include "shared/readline/readline.h"

ZN_FAKE void serial_write_compressed(zn_rom_error_text_t compressed) {
    char buf[256];
    if (decompress_length(compressed) <= sizeof(buf)) {
        fputs(decompress(compressed, buf), stdout);
    }
}
ZN_FAKE int readline(vstr_t *line, const char *prompt) { return 4; } // Ctrl-D: end of input
