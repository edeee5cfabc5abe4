// _bleio.Adapter: the board's one radio (the singleton _bleio.adapter).
#pragma once

#include "ports/zephyr-vq/common-hal/_bleio/bleio.h"
#include "shared-bindings/_bleio/Address.h"

// Declares the operations on the radio object: switching it on, its name and address, advertising,
// scanning, connecting and bonding. Most functions take the adapter object first; runtime objects
// come back where Python needs them, and plain C values elsewhere. Advertising is offered in two
// layers, one that takes buffer views and returns nothing, and one that takes raw pointers with
// lengths and returns an int.
extern const zn_obj_type_t bleio_adapter_type;

void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled);
bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self);
bleio_address_obj_t *common_hal_bleio_adapter_get_address(bleio_adapter_obj_t *self);
zn_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name);
uint16_t bleio_adapter_get_name(char *buf, uint16_t len);
void bleio_adapter_reset_name(bleio_adapter_obj_t *self);
// The timeout is a whole number while the interval is a float, so a fractional timeout loses its
// fraction on conversion: 2.5 arrives as 2.
void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, float interval, zn_buffer_info_t *advertising_data,
                                                zn_buffer_info_t *scan_response_data, int8_t tx_power,
                                                const bleio_address_obj_t *directed_to);
int _common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, float interval, const uint8_t *adv, uint16_t adv_len,
                                                const uint8_t *sr, uint16_t sr_len, int8_t tx_power,
                                                const bleio_address_obj_t *directed_to);
void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self);
int bleio_adapter_set_tx_power_noraise(int8_t tx_power);
// Zephyr's own type field tells public from random, while the BLEIO_ADDRESS_TYPE constants split
// random into three kinds, so this mapping cannot be a plain copy of that field.
uint8_t bleio_address_type_from_zephyr(const bt_addr_le_t *addr);
zn_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address, zn_float_t timeout);
bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self);
zn_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_erase_bonding(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_is_bonded_to_central(bleio_adapter_obj_t *self);
zn_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, uint8_t *prefixes, size_t prefix_length,
                                             bool extended, zn_int_t buffer_size, zn_float_t timeout,
                                             zn_float_t interval, zn_float_t window, zn_int_t minimum_rssi,
                                             bool active);
void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self);
