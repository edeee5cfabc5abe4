// The _bleio module: its exceptions and the raisers that the port layer uses.
#pragma once

#include "py/obj.h"
#include "py/messages.h"

extern const zn_obj_module_t bleio_module;
extern const zn_obj_type_t zn_type_bleio_BluetoothError;
extern const zn_obj_type_t zn_type_bleio_RoleError;
extern const zn_obj_type_t zn_type_bleio_SecurityError;

ZN_NORETURN void zn_raise_bleio_BluetoothError(zn_rom_error_text_t fmt, ...);
ZN_NORETURN void zn_raise_bleio_SecurityError(zn_rom_error_text_t fmt, ...);

// "Name(" + the UUID's printed form + ")", or the unregistered text without a UUID.
void bleio_print_named(const zn_print_t *print, const char *name, zn_obj_t uuid, zn_print_kind_t kind,
                       const char *unregistered);

void common_hal_bleio_init(void);
void bleio_reset(void);
void bleio_user_reset(void);
void common_hal_bleio_gc_collect(void);
