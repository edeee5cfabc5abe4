// The console UART (UARTE20) of the host board. A receive thread reads the console's host
// descriptor into a small receive FIFO and raises the receive interrupt, whose handler is the one
// callback installed on the UART; polled output goes to the console's host descriptor.
// With pacing on, received bytes arrive one at a time at 115200 baud.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zn_host.h>
#include <zn_host_irq.h>

#include "../host_internal.h"
#include "../kernel/kernel_internal.h"

namespace {

// Connects the console's host descriptors to Zephyr's interrupt-driven and polled UART calls. A
// receive thread reads the descriptor, receive puts the bytes into a ring buffer, and rx_interrupt
// calls the installed callback, which is expected to fetch them with uart_fifo_read. The thread
// runs only once reception is enabled and a descriptor is set, in whichever order these happen.
// The mutex guards the ring and the receive state and is released before a callback runs.
constexpr unsigned FIFO_SIZE = 32;
// Ten bits go over the line per byte (start, eight data, stop), which gives 86805 ns.
constexpr int64_t NS_PER_BYTE = 1000000000LL * 10 / 115200;

struct UartState {
    pthread_mutex_t mx;
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_enabled;
    bool tx_enabled;
    // True while a receive thread is at work, which keeps a second one from being started.
    bool thread_started;
    int rx_fd;
    uint8_t fifo[FIFO_SIZE];
    // fifo_head is the oldest byte. With head 30 and length 4 the bytes sit at 30, 31, 0 and 1,
    // and the next one goes to 2.
    unsigned fifo_head, fifo_len;
    struct uart_config cfg;
};

UartState uart20 = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, false, false, false, -1, {}, 0, 0,
                    {115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE}};

constexpr char uart_api_tag = 'u';

UartState *state_of(const struct device *dev) {
    if (dev == nullptr || dev->kind != ZN_DEVICE_UART) {
        return nullptr;
    }
    return static_cast<UartState *>(dev->data);
}

void rx_interrupt(void *arg) {
    UartState *s = static_cast<UartState *>(arg);
    pthread_mutex_lock(&s->mx);
    // The callback and its argument are copied under the lock and called outside it, because the
    // callback may call uart_fifo_read, which takes the same mutex.
    uart_irq_callback_user_data_t cb = s->rx_enabled ? s->cb : nullptr;
    void *ud = s->user_data;
    pthread_mutex_unlock(&s->mx);
    if (cb != nullptr) {
        cb(&zn_device_uart20, ud);
    }
}

// Moves bytes into the FIFO (an overrun drops the rest) and raises the interrupt.
void receive(UartState *s, const uint8_t *p, size_t n) {
    pthread_mutex_lock(&s->mx);
    for (size_t i = 0; i < n && s->fifo_len < FIFO_SIZE; i++) {
        s->fifo[(s->fifo_head + s->fifo_len) % FIFO_SIZE] = p[i];
        s->fifo_len++;
    }
    // Unlocked before the interrupt is raised, since rx_interrupt locks the mutex itself.
    pthread_mutex_unlock(&s->mx);
    zn_host_isr_run(rx_interrupt, s);
}

void start_rx_locked(UartState *s);

void *rx_thread(void *arg) {
    UartState *s = static_cast<UartState *>(arg);
    static struct k_thread rec;
    rec.name = "uart20-rx";
    zn_kernel::set_self(&rec);
    pthread_mutex_lock(&s->mx);
    // The thread stays on this descriptor until its read ends, even if another is attached
    // meanwhile. The comparison after the loop finds that out.
    int fd = s->rx_fd;
    pthread_mutex_unlock(&s->mx);
    int64_t next = 0;
    uint8_t buf[FIFO_SIZE];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the line is gone
        }
        if (zn_host_console_pacing()) {
            for (ssize_t i = 0; i < n; i++) {
                int64_t now = zn_kernel::now_ns();
                // next is the earliest time for the following byte. After a sleep the planned time
                // is used instead of the real wake-up time, so small delays do not add up. After a
                // quiet spell next lies in the past, the byte is passed on at once and the spacing
                // starts afresh from now.
                if (next > now) {
                    zn_kernel::sleep_until_ns(next);
                    now = next;
                }
                next = now + NS_PER_BYTE;
                receive(s, buf + i, 1);
            }
        } else {
            receive(s, buf, static_cast<size_t>(n));
        }
    }
    pthread_mutex_lock(&s->mx);
    // Cleared first, because start_rx_locked does nothing while it is set. Both steps share one
    // lock with zn_host_console_set_fds, so a newly attached descriptor is either seen here or
    // started there.
    s->thread_started = false;
    if (s->rx_fd != fd) {
        start_rx_locked(s);  // a new line was attached meanwhile
    }
    pthread_mutex_unlock(&s->mx);
    return nullptr;
}

// The caller must hold the mutex. It can be called whenever one of the conditions may have
// changed; if the thread cannot be created, the flag stays false and a later call tries again.
void start_rx_locked(UartState *s) {
    if (s->thread_started || !s->rx_enabled || s->rx_fd < 0) {
        return;
    }
    pthread_t th;
    if (zn_kernel::start_host_thread(&th, rx_thread, s) == 0) {
        s->thread_started = true;
    }
}

}  // namespace

const struct device zn_device_uart20 = {"uart@c6000", &uart_api_tag, &uart20, ZN_DEVICE_UART};

void zn_host_console_set_fds(int rx_fd, int tx_fd) {
    pthread_mutex_lock(&uart20.mx);
    uart20.rx_fd = rx_fd;
    // While the old thread is still reading this has no effect; that thread starts a successor
    // when its line ends.
    start_rx_locked(&uart20);
    pthread_mutex_unlock(&uart20.mx);
    zn_host_console_tx_fd_set(tx_fd);
}

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    UartState *s = state_of(dev);
    if (s == nullptr) {
        return -ENOSYS;
    }
    pthread_mutex_lock(&s->mx);
    // Stored together under the lock, so rx_interrupt cannot pair a callback with another one's
    // argument. A null cb turns the calls off.
    s->cb = cb;
    s->user_data = user_data;
    pthread_mutex_unlock(&s->mx);
    return 0;
}

void uart_irq_rx_enable(const struct device *dev) {
    UartState *s = state_of(dev);
    if (s == nullptr) {
        return;
    }
    pthread_mutex_lock(&s->mx);
    s->rx_enabled = true;
    start_rx_locked(s);
    // Sampled under the lock but acted on after it, since the interrupt handler needs the mutex.
    bool waiting = s->fifo_len > 0;
    pthread_mutex_unlock(&s->mx);
    if (waiting) {
        // Bytes that arrived while the interrupt was off are taken now (level-triggered).
        zn_host_isr_run(rx_interrupt, s);
    }
}

void uart_irq_rx_disable(const struct device *dev) {
    UartState *s = state_of(dev);
    if (s != nullptr) {
        pthread_mutex_lock(&s->mx);
        // Stops the callback only: the thread goes on filling the FIFO until it is full. A
        // callback already fetched by rx_interrupt may still run after this returns.
        s->rx_enabled = false;
        pthread_mutex_unlock(&s->mx);
    }
}

void uart_irq_tx_enable(const struct device *dev) {
    UartState *s = state_of(dev);
    if (s != nullptr) {
        s->tx_enabled = true;
    }
}

void uart_irq_tx_disable(const struct device *dev) {
    UartState *s = state_of(dev);
    if (s != nullptr) {
        s->tx_enabled = false;
    }
}

// There is no latched status to refresh, as uart_irq_rx_ready looks at the FIFO itself.
int uart_irq_update(const struct device *dev) { return 1; }

int uart_irq_rx_ready(const struct device *dev) {
    UartState *s = state_of(dev);
    if (s == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&s->mx);
    int r = s->fifo_len > 0 ? 1 : 0;
    pthread_mutex_unlock(&s->mx);
    return r;
}

// Output is written directly with no transmit FIFO, so the UART can take a byte at any time.
int uart_irq_tx_ready(const struct device *dev) { return state_of(dev) != nullptr ? 1 : 0; }

int uart_irq_is_pending(const struct device *dev) { return uart_irq_rx_ready(dev); }

int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    UartState *s = state_of(dev);
    if (s == nullptr || size <= 0) {
        return 0;
    }
    pthread_mutex_lock(&s->mx);
    int n = 0;
    // Takes what is there without waiting: with 5 bytes stored and size 8 it returns 5, and with
    // an empty FIFO 0.
    while (n < size && s->fifo_len > 0) {
        rx_data[n++] = s->fifo[s->fifo_head];
        s->fifo_head = (s->fifo_head + 1) % FIFO_SIZE;
        s->fifo_len--;
    }
    pthread_mutex_unlock(&s->mx);
    return n;
}

int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    // Draws on the same FIFO as the interrupt path, so a byte polled here is not seen by the
    // callback.
    return uart_fifo_read(dev, p_char, 1) == 1 ? 0 : -1;
}

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    if (state_of(dev) != nullptr) {
        zn_host_console_write(&out_char, 1);
    }
}

int uart_configure(const struct device *dev, const struct uart_config *cfg) {
    UartState *s = state_of(dev);
    if (s == nullptr) {
        return -ENOSYS;
    }
    if (cfg->baudrate == 0 || cfg->data_bits > UART_CFG_DATA_BITS_9 || cfg->stop_bits > UART_CFG_STOP_BITS_2 ||
        cfg->parity > UART_CFG_PARITY_SPACE || cfg->flow_ctrl > UART_CFG_FLOW_CTRL_RS485) {
        return -ENOTSUP;
    }
    pthread_mutex_lock(&s->mx);
    // The settings are kept for uart_config_get only; the pacing stays at its fixed rate.
    s->cfg = *cfg;
    pthread_mutex_unlock(&s->mx);
    return 0;
}

int uart_config_get(const struct device *dev, struct uart_config *cfg) {
    UartState *s = state_of(dev);
    if (s == nullptr) {
        return -ENOSYS;
    }
    pthread_mutex_lock(&s->mx);
    *cfg = s->cfg;
    pthread_mutex_unlock(&s->mx);
    return 0;
}

int uart_err_check(const struct device *dev) { return 0; }
