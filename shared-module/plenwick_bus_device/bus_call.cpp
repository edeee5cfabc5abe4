// Calls of bus methods by name (see bus_call.h).
#include "shared-module/plenwick_bus_device/bus_call.h"

#include <string.h>

#include "py/runtime.h"

// Looks the method up on the bus object, places the argument words behind the two slots that the
// lookup fills, and calls it with that one array.
zn_obj_t plenwick_bus_call(zn_obj_t bus, qstr name, size_t n_pos, size_t n_kw, const zn_obj_t *items) {
    zn_obj_t dest[2 + PLENWICK_BUS_CALL_MAX_WORDS];
    size_t n = n_pos + 2 * n_kw;
    zn_load_method(bus, name, dest);
    if (n != 0) {
        memcpy(dest + 2, items, (n < PLENWICK_BUS_CALL_MAX_WORDS ? n : PLENWICK_BUS_CALL_MAX_WORDS) * sizeof(zn_obj_t));
    }
    return zn_call_method_n_kw(n_pos, n_kw, dest);
}
