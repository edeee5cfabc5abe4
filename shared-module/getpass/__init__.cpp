// Reading a password from the console: nothing is echoed but the final line end.
#include "shared-bindings/getpass/__init__.h"

#include "py/runtime.h"
#include "supervisor/shared/serial.h"

// Shows a prompt, then collects console characters without echo until a carriage return and hands
// them back as a string. The prompt goes to the caller's print target if there is one, but the
// closing line end goes to the platform console.
zn_obj_t shared_module_getpass_getpass(const char *prompt, const zn_print_t *print) {
    zn_print_str(print != nullptr ? print : &zn_plat_print, prompt);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        int c = zn_hal_stdin_rx_chr();
        if (c == 3) {
            vstr_clear(&vstr);
            nlr_raise(zn_obj_new_exception(&zn_type_KeyboardInterrupt));
        }
        // Ctrl-D means end of file just on an empty entry; once something is typed it is ignored.
        if (c == 4) {
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                nlr_raise(zn_obj_new_exception(&zn_type_EOFError));
            }
            continue;
        }
        if (c == 8 || c == 127) {
            if (vstr.len > 0) {
                vstr.len--;
            }
            continue;
        }
        if (c == '\r') {
            zn_print_str(&zn_plat_print, "\r\n");
            return zn_obj_new_str_from_vstr(&vstr);
        }
        // Remaining control codes, line feed among them, are dropped.
        if (c >= 32) {
            vstr_add_byte(&vstr, static_cast<byte>(c));
        }
    }
}
