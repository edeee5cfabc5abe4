// The warnings filter and the reporting of one warning.
#include "shared-bindings/warnings/__init__.h"

#include "py/runtime.h"

// The action is kept in the thread state as an object word, hence the cast back to the enum.
static warnings_action_t warnings_action(void) {
    return static_cast<warnings_action_t>(zn_obj_word(ZN_STATE_THREAD(warnings_action)));
}

void common_hal_warnings_simplefilter(warnings_action_t action) {
    ZN_STATE_THREAD(warnings_action) = zn_obj_from_word(static_cast<uintptr_t>(action));
}

void common_hal_warnings_warn(const char *message, const zn_obj_type_t *category) {
    switch (warnings_action()) {
        case WARNINGS_IGNORE:
            return;
        case WARNINGS_ERROR:
            // Raising does not return, so control never runs on into the default case.
            zn_raise_msg_str(category, message);
        // Every other stored action prints the warning.
        default:
            zn_printf(&zn_plat_print, "%q: %s\n", static_cast<qstr>(category->name), message);
            return;
    }
}
