// An SD card in SPI mode on the board's SPI bus: a block device of 512-byte blocks.
#pragma once

#include "py/obj.h"
#include "shared-bindings/busio/SPI.h"

typedef struct {
    zn_obj_base_t base;
    busio_spi_obj_t *bus;  // null once deinitialised
    zn_obj_t cs;           // the chip-select DigitalInOut
    int cdv;               // 512 for byte-addressed (standard-capacity) cards, 1 for block-addressed
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;   // the block that continues the open multi-block write
    bool in_cmd25;
    bool persistent_mount;
    bool own_cs;
} sdcardio_sdcard_obj_t;
