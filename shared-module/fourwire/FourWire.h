// A display bus over SPI with optional D/C, chip-select and reset lines; without a D/C line the
// bytes go out as 9-bit words with the D/C bit first.
#pragma once

#include "ports/zephyr-vq/common-hal/busio/SPI.h"
#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

typedef struct {
    zn_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus; // the slot's own copy, used after a run
    zn_obj_t command;           // DigitalInOut objects or None
    zn_obj_t chip_select;
    zn_obj_t reset;
    uint32_t frequency;
    uint8_t polarity;
    uint8_t phase;
    bool own_command;
    bool own_chip_select;
    bool own_reset;
} fourwire_fourwire_obj_t;

extern const zn_obj_type_t fourwire_fourwire_type;

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, zn_obj_t command,
                                            zn_obj_t chip_select, zn_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase);
void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_reset(zn_obj_t self);
bool common_hal_fourwire_fourwire_bus_free(zn_obj_t self);
bool common_hal_fourwire_fourwire_begin_transaction(zn_obj_t self);
void common_hal_fourwire_fourwire_send(zn_obj_t self, display_byte_type_t byte_type, display_chip_select_behavior_t chip_select,
                                       const uint8_t *data, uint32_t data_length);
void common_hal_fourwire_fourwire_end_transaction(zn_obj_t self);
void common_hal_fourwire_fourwire_collect_ptrs(zn_obj_t self);

// The bytes that 9-bit words of one send become (exposed for the bus tests): calls emit for each.
void fourwire_pack_9bit(uint8_t dc, const uint8_t *data, uint32_t length, void (*emit)(void *ctx, uint8_t byte), void *ctx,
                        bool *pad_pulse);
