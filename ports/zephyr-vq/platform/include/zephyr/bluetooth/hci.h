// HCI commands to the controller (our own host layer): vendor commands sent synchronously.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/kernel.h>

struct net_buf {
    uint8_t *data;
    uint16_t len;
    uint16_t size;
    uint16_t opcode;
    bool used;
    uint8_t storage[64];
};

#define BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL 0xFC0E
#define BT_HCI_VS_LL_HANDLE_TYPE_ADV 0x00

struct net_buf *bt_hci_cmd_alloc(k_timeout_t timeout);
void *net_buf_simple_add(struct net_buf *buf, size_t len);
void *net_buf_add(struct net_buf *buf, size_t len);
int bt_hci_cmd_send_sync(uint16_t opcode, struct net_buf *buf, struct net_buf **rsp);
void net_buf_unref(struct net_buf *buf);
