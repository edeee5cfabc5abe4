// Printing a compressed message to sys.stdout.
#include "py/messages.h"
#include "py/print.h"

void serial_write_compressed(zn_rom_error_text_t compressed) {
    zn_printf(&zn_sys_stdout_print, "%S", compressed);
}
