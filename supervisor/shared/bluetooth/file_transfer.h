// The Bluetooth file-transfer service and its command interpreter.
#pragma once

#include <stddef.h>
#include <stdint.h>

void supervisor_start_bluetooth_file_transfer(void);
void supervisor_bluetooth_file_transfer_background(void);
void supervisor_bluetooth_file_transfer_disconnected(void);
// The time cut to 2 s (ns since 1970) and its FAT time stamp.
uint64_t truncate_time(uint64_t ns, uint32_t *fattime);
// One packet from the current sender into the interpreter (the background pass's own path).
void supervisor_bluetooth_file_transfer_receive(const uint8_t *data, size_t len);
