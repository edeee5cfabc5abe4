// The port's time base, tick timer and idle wait on the host board's kernel layer (real time).
#include <gtest/gtest.h>
#include <zephyr/kernel.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core_fakes.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Tests the port layer's clock, periodic tick and idle wait in real time, with lower bounds for
// early returns and loose upper bounds for missed wakes. The counter is atomic because ticks may
// arrive on another thread, and it is raised by the `filesystem_tick` defined here. Tests that
// idle or count ticks first run the pending callbacks, since a queued one would end an idle wait
// at once.
static std::atomic<int> fs_ticks;
void filesystem_tick(void) { fs_ticks++; }

namespace {

using clk = std::chrono::steady_clock;
double ms_since(clk::time_point t0) {
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

void noop(void *) {}

TEST(PortBackground, RawTicksFollowTheKernelUptime) {
    uint8_t sub = 0;
    int64_t k0 = k_uptime_ticks();
    uint64_t raw = port_get_raw_ticks(&sub);
    int64_t k1 = k_uptime_ticks();
    // Raw ticks have 32 subticks and run at 1024 a second, giving 32768 units where the kernel
    // counts 31250. Kernel readings before and after bracket the raw one, so the check needs no
    // tolerance.
    EXPECT_GE(raw * 32 + sub, static_cast<uint64_t>(k0) * 32768 / 31250);
    EXPECT_LE(raw * 32 + sub, static_cast<uint64_t>(k1) * 32768 / 31250);
    EXPECT_LT(sub, 32);
    uint64_t ms0 = supervisor_ticks_ms64();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint64_t ms1 = supervisor_ticks_ms64();
    EXPECT_GE(ms1 - ms0, 28u);
    EXPECT_LT(ms1 - ms0, 1000u);
}

TEST(PortBackground, TickRunsOnlyWhileHeld) {
    background_callback_run_all();
    int before = fs_ticks;
    supervisor_enable_tick();
    auto t0 = clk::now();
    while (ms_since(t0) < 50) {
        background_callback_run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    supervisor_disable_tick();
    int during = fs_ticks - before;
    EXPECT_GE(during, 10) << "about one tick per millisecond";
    // Lets a tick already under way finish before the count is sampled.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int after_stop = fs_ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(fs_ticks, after_stop) << "no tick after the last hold is dropped";
    background_callback_run_all();
}

TEST(PortBackground, IdleEndsAtTheRequestedDeadline) {
    background_callback_run_all();
    auto t0 = clk::now();
    // Integer division gives 51 ticks, about 49.8 ms, so the lower bound below is 45 and not 50.
    port_interrupt_after_ticks(1024 / 20); // 50 ms
    port_interrupt_after_ticks(1024 * 5);  // a later request does not push it back
    port_idle_until_interrupt();
    double ms = ms_since(t0);
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
}

TEST(PortBackground, WakeBeforeTheWaitIsNotSeenButAQueuedCallbackIs) {
    background_callback_run_all();
    port_wake_main_task(); // cleared when the wait begins
    auto t0 = clk::now();
    port_interrupt_after_ticks(1024 / 25); // 40 ms
    port_idle_until_interrupt();
    EXPECT_GE(ms_since(t0), 35);

    // Static, so that the record outlives the call that queues it.
    static background_callback_t cb;
    background_callback_add(&cb, noop, nullptr); // queued before the wait: the wait ends at once
    t0 = clk::now();
    port_interrupt_after_ticks(1024 * 5);
    port_idle_until_interrupt();
    EXPECT_LT(ms_since(t0), 1000);
    background_callback_run_all();
}

TEST(PortBackground, CallbackQueuedFromAnotherThreadWakesTheIdleWait) {
    background_callback_run_all();
    static background_callback_t cb;
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        background_callback_add(&cb, noop, nullptr);
    });
    // The clock starts after the thread does, so part of its 30 ms may already be gone; hence the
    // bound of 20.
    auto t0 = clk::now();
    port_interrupt_after_ticks(1024 * 5);
    port_idle_until_interrupt();
    double ms = ms_since(t0);
    other.join();
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 2000) << "woken well before the 5 s deadline";
    background_callback_run_all();
}

TEST(PortBackground, DelayTakesAtLeastItsTime) {
    auto t0 = clk::now();
    zn_hal_delay_ms(40);
    double ms = ms_since(t0);
    EXPECT_GE(ms, 39);
    EXPECT_LT(ms, 1000);
}

} // namespace
