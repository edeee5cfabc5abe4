// UART driver calls. The board's console UART receives through a simulated receive FIFO whose
// interrupt handler is the one callback installed per UART; transmission is polled.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/device.h>

enum uart_config_parity { UART_CFG_PARITY_NONE, UART_CFG_PARITY_ODD, UART_CFG_PARITY_EVEN, UART_CFG_PARITY_MARK, UART_CFG_PARITY_SPACE };
enum uart_config_stop_bits { UART_CFG_STOP_BITS_0_5, UART_CFG_STOP_BITS_1, UART_CFG_STOP_BITS_1_5, UART_CFG_STOP_BITS_2 };
enum uart_config_data_bits { UART_CFG_DATA_BITS_5, UART_CFG_DATA_BITS_6, UART_CFG_DATA_BITS_7, UART_CFG_DATA_BITS_8, UART_CFG_DATA_BITS_9 };
enum uart_config_flow_control { UART_CFG_FLOW_CTRL_NONE, UART_CFG_FLOW_CTRL_RTS_CTS, UART_CFG_FLOW_CTRL_DTR_DSR, UART_CFG_FLOW_CTRL_RS485 };

struct uart_config {
    uint32_t baudrate;
    uint8_t parity;
    uint8_t stop_bits;
    uint8_t data_bits;
    uint8_t flow_ctrl;
};

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

// 0, or -ENOSYS for a device that is not a UART.
int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
static inline int uart_irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb) {
    return uart_irq_callback_user_data_set(dev, cb, nullptr);
}
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
void uart_irq_tx_enable(const struct device *dev);
void uart_irq_tx_disable(const struct device *dev);
// 1 (the interrupt state needs no update here).
int uart_irq_update(const struct device *dev);
// 1 while received bytes wait in the FIFO.
int uart_irq_rx_ready(const struct device *dev);
int uart_irq_tx_ready(const struct device *dev);
int uart_irq_is_pending(const struct device *dev);
// Bytes moved from the receive FIFO (at most size).
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size);
// Waits for the transmitter and sends one byte.
void uart_poll_out(const struct device *dev, unsigned char out_char);
// 0 and the byte when one waits in the FIFO, -1 otherwise.
int uart_poll_in(const struct device *dev, unsigned char *p_char);
int uart_configure(const struct device *dev, const struct uart_config *cfg);
int uart_config_get(const struct device *dev, struct uart_config *cfg);
int uart_err_check(const struct device *dev);
