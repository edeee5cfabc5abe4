// The console over Bluetooth LE: input from the receive characteristic, output as notifications
// of the transmit characteristic.
#pragma once

#include <stddef.h>
#include <stdint.h>

void supervisor_start_bluetooth_serial(void);
bool ble_serial_connected(void);
uint32_t ble_serial_available(void);
char ble_serial_read_char(void);
void ble_serial_write(const char *text, size_t len);
