// The status LED on pin P2_09, a DigitalInOut driven high (lit) for a non-zero colour once scaled
// by the brightness. While the LED is not claimed a new colour is only remembered: the pin is not
// touched until the next status_led_init.
#include "supervisor/shared/status_leds.h"

#include "shared-bindings/digitalio/DigitalInOut.h"

// A value no colour equals: forces the next colour to reach the pin.
static constexpr uint32_t COLOR_NONE = 0x1000000;

static digitalio_digitalinout_obj_t single_color_led; // pin null: not claimed
static uint32_t current_status_color;
static uint8_t rgb_status_brightness = 255;
static bool status_led_init_in_progress;

static bool led_claimed(void) { return !common_hal_digitalio_digitalinout_deinited(&single_color_led); }

static void show(uint32_t rgb) {
    common_hal_digitalio_digitalinout_set_value(&single_color_led, color_brightness(rgb, rgb_status_brightness) != 0);
}

uint32_t color_brightness(uint32_t color, uint8_t brightness) {
    uint32_t r = ((color >> 16) & 0xff) * brightness / 255;
    uint32_t g = ((color >> 8) & 0xff) * brightness / 255;
    uint32_t b = (color & 0xff) * brightness / 255;
    return r << 16 | g << 8 | b;
}

void status_led_init(void) {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    single_color_led.base.type = &digitalio_digitalinout_type;
    common_hal_digitalio_digitalinout_construct(&single_color_led, &pin_P2_09);
    common_hal_digitalio_digitalinout_switch_to_output(&single_color_led, true, DRIVE_MODE_PUSH_PULL);
    uint32_t rgb = current_status_color;
    current_status_color = COLOR_NONE;
    new_status_color(rgb);
    status_led_init_in_progress = false;
}

void status_led_deinit(void) { common_hal_digitalio_digitalinout_deinit(&single_color_led); }

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    if (led_claimed()) {
        show(rgb);
    }
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
    if (led_claimed()) {
        show(current_status_color);
    }
}

uint8_t get_status_brightness(void) { return rgb_status_brightness; }
