// The status LED: the board's single-colour LED, lit for any non-zero colour after brightness.
#pragma once

#include "py/misc.h"

void status_led_init(void);
void status_led_deinit(void);
// rgb is 0xRRGGBB; nothing happens when it equals the colour already shown.
void new_status_color(uint32_t rgb);
uint32_t color_brightness(uint32_t color, uint8_t brightness);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);
