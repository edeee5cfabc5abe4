// The memory-LCD framebuffer (Sharp 1 bit, JDI 4 bits per pixel): the buffer is the panel's write
// command itself, so a frame is the mode byte and the changed rows, sent in one select period.
#pragma once

#include "ports/zephyr-vq/common-hal/busio/SPI.h"
#include "ports/zephyr-vq/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef struct {
    zn_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;
    digitalio_digitalinout_obj_t chip_select;
    zn_buffer_info_t bufinfo;
    uint16_t width;
    uint16_t height;
    uint32_t baudrate;
    bool full_refresh;
    bool jdi_display;
} sharpdisplay_framebuffer_obj_t;

extern const zn_obj_type_t sharpdisplay_framebuffer_type;

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, uint16_t width,
                                                   uint16_t height, bool jdi_display);
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, zn_buffer_info_t *bufinfo);
void sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, uint8_t *dirty_row_bitmask);
void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self);
void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self);
