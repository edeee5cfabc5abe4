// The board's pairing window: new bonds are accepted only during a discovery boot, that is a
// board with no bond yet, or a boot that the reset-surviving word asked to be one (the pattern
// 0xBB0000BB with a nonzero middle, written by the workflow while its boot window runs). Decided
// once per boot, when the adapter is first enabled.
#include <zephyr/bluetooth/bluetooth.h>

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "supervisor/port.h"

void bleio_pairing_window_decide(void) {
    static bool decided;
    if (decided) {
        return;
    }
    decided = true;
    uint32_t word = port_get_saved_word();
    bool requested = (word & 0xFF0000FFu) == 0xBB0000BBu && ((word >> 8) & 0xFFFFu) != 0;
    bt_le_pairing_window_set(requested || !common_hal_bleio_adapter_is_bonded_to_central(&common_hal_bleio_adapter_obj));
}
