// A display bus over I2C: commands framed as 0x80, byte pairs; data as 0x40 then the bytes.
#pragma once

#include "ports/zephyr-vq/common-hal/busio/I2C.h"
#include "py/obj.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/display_core.h"

typedef struct {
    zn_obj_base_t base;
    busio_i2c_obj_t *bus;
    busio_i2c_obj_t inline_bus; // the slot's own copy, used after a run
    digitalio_digitalinout_obj_t reset; // type word NoneType without a reset line
    uint16_t address;
} i2cdisplaybus_i2cdisplaybus_obj_t;

extern const zn_obj_type_t i2cdisplaybus_i2cdisplaybus_type;

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, const mcu_pin_obj_t *reset);
void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(zn_obj_t self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(zn_obj_t self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(zn_obj_t self);
void common_hal_i2cdisplaybus_i2cdisplaybus_send(zn_obj_t self, display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(zn_obj_t self);
// A command byte and its parameters, every byte framed as a command.
void common_hal_i2cdisplaybus_i2cdisplaybus_send_commands(zn_obj_t self, uint8_t command, const uint8_t *data,
                                                          uint32_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(zn_obj_t self);
