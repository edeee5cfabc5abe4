// The board's BOOT button: pulled up, pressed when it reads low. The host board keeps its level
// in the page shared with the board process (driven from the test channel).
#include <zephyr/kernel.h>

#include "supervisor/port.h"
#include "zn_board.h"

bool port_boot_button_pressed(void) {
    // The pin settles for a millisecond after its pull-up is switched on.
    k_msleep(1);
    return zn_board_boot_button() == 0;
}
