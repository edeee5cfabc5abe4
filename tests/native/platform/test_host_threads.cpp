// The board's main thread (stack of the chip's size, reported in the thread's stack information)
// and the console UART over host descriptors.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>
#include <zn_host.h>

#include <string>

// Checks the host build's main thread against the board's stack limits, then drives the console
// UART through a socket pair. The stack test fills `seen` from inside the interpreter thread and
// does its assertions after the run call has returned. The overflow test forks, because the
// expected result is a dead process. In the UART test, bytes written to one end of the pair travel
// through `rx_cb` into `rxq`, and transmitted bytes come back through `read_some`. The module name
// registered here is part of the log line that test expects.
LOG_MODULE_REGISTER(platform_test);

namespace {

struct StackSeen {
    uintptr_t start;
    size_t size;
    size_t delta;
    uintptr_t local;
    int prio;
    int space_rc;
    size_t unused_shallow;
    size_t unused_deep;
};
StackSeen seen;

// Uses at least 512 bytes a level, so depth 16 makes 17 frames, or 8704 bytes. The volatile pad
// and the addition after the recursive call keep the frames from being merged or dropped.
__attribute__((noinline)) int use_stack(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    pad[511] = 1;
    return depth == 0 ? pad[0] : use_stack(depth - 1) + pad[511];
}

TEST(MainThread, RunsOnAStackOfTheBoardsSizeReportedInItsStackInfo) {
    int r = zn_host_run_interpreter_thread([](void *) {
        k_tid_t t = k_current_get();
        int local = 0;
        seen.local = reinterpret_cast<uintptr_t>(&local);
        seen.start = t->stack_info.start;
        seen.size = t->stack_info.size;
        seen.delta = t->stack_info.delta;
        k_thread_priority_set(t, 14);
        seen.prio = k_thread_priority_get(k_current_get());
        // Must be read before `use_stack` runs. The second reading is taken after the recursion
        // has returned, so a drop shows that the deepest use is remembered, not the current depth.
        seen.space_rc = k_thread_stack_space_get(t, &seen.unused_shallow);
        use_stack(16);  // about 8 KB deeper
        k_thread_stack_space_get(t, &seen.unused_deep);
    }, nullptr);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(seen.size, ZN_HOST_MAIN_STACK_SIZE);
    EXPECT_EQ(seen.delta, 0u);
    EXPECT_GE(seen.local, seen.start);
    EXPECT_LT(seen.local, seen.start + seen.size);
    EXPECT_GT(seen.local, seen.start + seen.size - 2048);  // near the top: the whole stack is free
    EXPECT_EQ(seen.prio, 14);
    EXPECT_EQ(seen.space_rc, 0);
    EXPECT_GT(seen.unused_shallow, ZN_HOST_MAIN_STACK_SIZE - 4096);
    EXPECT_LT(seen.unused_deep + 8000, seen.unused_shallow);
    // Another thread's record is its own, and its stack is not filled.
    size_t unused;
    EXPECT_EQ(k_thread_stack_space_get(k_current_get(), &unused), -ENOTSUP);
}

TEST(MainThread, OverflowingTheStackFaultsInsteadOfPassing) {
    // In a child process, so the fault does not end the test run.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int devnull = dup(2);
        close(2);  // keep the overflow report out of the test output
        (void)devnull;
        zn_host_run_interpreter_thread([](void *) { use_stack(64); }, nullptr);  // about 32 KB
        // Reached when the overflow goes unnoticed; the normal exit then makes the parent's
        // WIFSIGNALED check fail.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the overflow passed";
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

// ---- Console UART ----

struct k_msgq rxq;
char rxq_buf[64];
int isr_flags;  // bit 0: every callback ran in interrupt context; bit 1: a callback ran

void rx_cb(const struct device *dev, void *ud) {
    // ORs in 2 for a call in interrupt context and 4 for one outside it. A final value of exactly
    // 2 therefore means that at least one callback ran and none ran outside.
    __atomic_or_fetch(&isr_flags, k_is_in_isr() ? 2 : 4, __ATOMIC_RELAXED);
    EXPECT_EQ(ud, &rxq);
    uart_irq_update(dev);
    if (!uart_irq_rx_ready(dev)) {
        return;
    }
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) {
        k_msgq_put(&rxq, &c, K_NO_WAIT);
    }
}

// The timeout applies to each poll, not to the whole read. The result is short on timeout, error
// or end of stream, and can exceed `want` because a read takes up to 256 bytes.
std::string read_some(int fd, size_t want, int timeout_ms) {
    std::string out;
    while (out.size() < want) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            break;
        }
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

TEST(ConsoleUart, ReceivedBytesReachTheCallbackInInterruptContextAndPollOutTransmits) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    zn_host_console_set_fds(sv[1], sv[1]);
    const struct device *uart = DEVICE_DT_GET(DT_NODELABEL(uart20));
    ASSERT_TRUE(device_is_ready(uart));
    // The queue must be ready before reception is enabled, since the callback puts bytes into it.
    k_msgq_init(&rxq, rxq_buf, 1, sizeof rxq_buf);
    ASSERT_EQ(uart_irq_callback_user_data_set(uart, rx_cb, &rxq), 0);
    uart_irq_rx_enable(uart);

    ASSERT_EQ(write(sv[0], "hello", 5), 5);
    std::string got;
    for (int i = 0; i < 5; i++) {
        char c;
        ASSERT_EQ(k_msgq_get(&rxq, &c, K_MSEC(5000)), 0);
        got += c;
    }
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(__atomic_load_n(&isr_flags, __ATOMIC_RELAXED), 2) << "a callback ran outside interrupt context";

    for (char c : std::string("out\r\n")) {
        uart_poll_out(uart, static_cast<unsigned char>(c));
    }
    printk("printk %d\n", 7);
    LOG_ERR("Failed to set UART IRQ callback: %d", -88);
    std::string want = "out\r\nprintk 7\n<err> platform_test: Failed to set UART IRQ callback: -88\n";
    EXPECT_EQ(read_some(sv[0], want.size(), 3000), want);

    // Pacing: 115200 baud is about 11.5 bytes a millisecond in each direction.
    zn_host_console_set_pacing(true);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    // At ten bits a byte, 230 bytes take about 20 ms; the 17 ms bound leaves some tolerance.
    for (int i = 0; i < 230; i++) {
        uart_poll_out(uart, 'x');
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    zn_host_console_set_pacing(false);
    double ms = (b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_nsec - a.tv_nsec) / 1e6;
    EXPECT_GE(ms, 17.0);
    EXPECT_EQ(read_some(sv[0], 230, 3000).size(), 230u);

    struct uart_config cfg;
    ASSERT_EQ(uart_config_get(uart, &cfg), 0);
    EXPECT_EQ(cfg.baudrate, 115200u);
    EXPECT_EQ(cfg.data_bits, UART_CFG_DATA_BITS_8);
    cfg.baudrate = 9600;
    ASSERT_EQ(uart_configure(uart, &cfg), 0);
    ASSERT_EQ(uart_config_get(uart, &cfg), 0);
    EXPECT_EQ(cfg.baudrate, 9600u);
    cfg.baudrate = 0;
    EXPECT_EQ(uart_configure(uart, &cfg), -ENOTSUP);
    EXPECT_EQ(uart_irq_callback_user_data_set(DEVICE_DT_GET(DT_NODELABEL(mx25r64)), rx_cb, nullptr), -ENOSYS);

    uart_irq_rx_disable(uart);
    // Points the console away from the pair before its ends are closed.
    zn_host_console_set_fds(-1, 2);
    close(sv[0]);  // the receive thread sees the line end
    k_msleep(20);
    close(sv[1]);
}

}  // namespace
