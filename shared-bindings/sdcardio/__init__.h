// The sdcardio module: SD cards in SPI mode.
#pragma once

#include "py/obj.h"
#include "shared-bindings/sdcardio/SDCard.h"

extern const zn_obj_module_t sdcardio_module;
