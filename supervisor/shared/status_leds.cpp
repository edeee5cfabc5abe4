// The status LED on pin P2_09, driven high (lit) for a non-zero colour once scaled by the
// brightness. On the host board each level change of the pin goes to the board's LED log.
#include "supervisor/shared/status_leds.h"

#include "zn_board.h"

// A value no colour equals: forces the next colour to reach the pin.
static constexpr uint32_t COLOR_NONE = 0x1000000;

static uint32_t current_status_color;
static uint8_t rgb_status_brightness = 255;
static bool status_led_init_in_progress;
static bool led_claimed;
static int led_level = -1; // last level driven (-1: released)

static void led_write(int level) {
    if (level != led_level) {
        led_level = level;
        zn_board_led_log(level);
    }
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
    // Push-pull output, initially high.
    led_claimed = true;
    led_write(1);
    uint32_t rgb = current_status_color;
    current_status_color = COLOR_NONE;
    new_status_color(rgb);
    status_led_init_in_progress = false;
}

void status_led_deinit(void) {
    if (!led_claimed) {
        return;
    }
    // A released pin leaves the LED dark.
    led_claimed = false;
    led_write(0);
    led_level = -1;
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    if (!led_claimed) {
        return;
    }
    led_write(color_brightness(rgb, rgb_status_brightness) != 0 ? 1 : 0);
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
    if (led_claimed) {
        // Re-apply the current colour at the new brightness.
        led_write(color_brightness(current_status_color, rgb_status_brightness) != 0 ? 1 : 0);
    }
}

uint8_t get_status_brightness(void) { return rgb_status_brightness; }
