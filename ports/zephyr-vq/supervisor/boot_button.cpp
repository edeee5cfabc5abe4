// The board's BOOT button on P1_13: pulled up, pressed when it reads low.
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/time/__init__.h"
#include "supervisor/port.h"

bool port_boot_button_pressed(void) {
    digitalio_digitalinout_obj_t button;
    button.base.type = &digitalio_digitalinout_type;
    common_hal_digitalio_digitalinout_construct(&button, &pin_P1_13);
    common_hal_digitalio_digitalinout_switch_to_input(&button, PULL_UP);
    // The pin settles for a millisecond after its pull-up is switched on.
    common_hal_time_delay_ms(1);
    bool pressed = !common_hal_digitalio_digitalinout_get_value(&button);
    common_hal_digitalio_digitalinout_deinit(&button);
    return pressed;
}
