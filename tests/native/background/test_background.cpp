// Background callbacks (queue from any thread, run once on the main thread, not re-entrant,
// reset and roots), the tick holds, the tick's work and the interruptible delay on a fake clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core_fakes.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// ---- The port's time base and idle wait, on a fake clock of 1/32768 s units ----
static uint64_t fake_clock;
static uint32_t requested_ticks;
// Tells a pending request apart from none, as requested_ticks keeps its old value after a sleep.
static bool have_request;
static int idle_waits;
static void (*idle_hook)(void);
static int tick_timer_running;
// Counts starts separately from the running flag, so a test can detect a second start of a timer
// that is already running.
static int tick_timer_starts;

// Every reading of the clock takes one unit of time, so busy waits end.
uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t now = fake_clock++;
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(now % 32);
    }
    return now / 32;
}
void port_enable_tick(void) {
    tick_timer_running = 1;
    tick_timer_starts++;
}
void port_disable_tick(void) {
    tick_timer_running = 0;
}
void port_interrupt_after_ticks(uint32_t ticks) {
    // The earliest of several requests wins, as a later one must not postpone the wake-up.
    if (!have_request || ticks < requested_ticks) {
        requested_ticks = ticks;
        have_request = true;
    }
}
void port_idle_until_interrupt(void) {
    idle_waits++;
    // Sleeping jumps the clock to the requested time, or by one raw tick (32 units) without a
    // request. The request is used up by that one sleep.
    fake_clock += have_request ? uint64_t(requested_ticks) * 32 : 32;
    have_request = false;
    // Runs after the clock has moved, standing for an event that arrives during the sleep.
    if (idle_hook) {
        idle_hook();
    }
}
void port_start_background_tick(void) {}
void port_background_tick(void) {}
void port_finish_background_tick(void) {}

// Work of other subsystems that the tick drives (weak references in the supervisor).
static int fs_ticks, fs_background, display_background;
// Defining these three functions resolves the supervisor's weak references, so its null checks
// pass and the counters show each call.
void filesystem_tick(void) { fs_ticks++; }
void filesystem_background(void) { fs_background++; }
void displayio_background(void) { display_background++; }

namespace {

std::vector<int> ran;
// The data pointer carries a small integer used as a label, not an address; ran then shows which
// callbacks ran and in what order.
void record(void *data) {
    ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

class Background : public ::testing::Test {
protected:
    void SetUp() override {
        background_callback_run_all(); // leave nothing from an earlier test
        // Cleared after the drain, because leftover callbacks may add labels of their own. The
        // clock and the tick counters are not reset, so tests set them or compare differences.
        ran.clear();
        fake_interrupted = false;
        idle_hook = nullptr;
        have_request = false;
        idle_waits = 0;
    }
};

TEST_F(Background, QueuedTwiceRunsOnce) {
    // Static, because the queue links the records themselves and they must outlive any time spent
    // in it.
    static background_callback_t a, b;
    int wakes = fake_wake_count;
    background_callback_add(&a, record, reinterpret_cast<void *>(1));
    background_callback_add(&b, record, reinterpret_cast<void *>(2));
    background_callback_add(&a, record, reinterpret_cast<void *>(1));
    EXPECT_EQ(fake_wake_count - wakes, 2) << "no wake-up for a record already queued";
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(background_callback_pending());
    // Null links mark a record as not queued, so it can be added again.
    EXPECT_EQ(a.prev, nullptr);
    EXPECT_EQ(a.next, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran.size(), 2u);
}

background_callback_t self_cb;
void requeue_self(void *data) {
    ran.push_back(10);
    background_callback_add(&self_cb, requeue_self, data);
}

TEST_F(Background, SelfQueuingRunsAgainOnTheNextCall) {
    background_callback_add(&self_cb, requeue_self, nullptr);
    background_callback_run_all();
    // One entry only: a run stops at the records that were queued when it began, otherwise this
    // callback would keep it going for ever.
    EXPECT_EQ(ran, (std::vector<int>{10}));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{10, 10}));
    // Stop it: run once with a plain callback.
    background_callback_add(&self_cb, record, reinterpret_cast<void *>(11));
    background_callback_run_all();
    // The record was still queued with requeue_self, so 11 appears only if adding it again
    // replaces its function and data.
    EXPECT_EQ(ran.back(), 11);
    EXPECT_FALSE(background_callback_pending());
}

background_callback_t nested_a, nested_b;
void waits_and_runs_again(void *) {
    ran.push_back(20);
    background_callback_add(&nested_b, record, reinterpret_cast<void *>(21));
    background_callback_run_all(); // a wait inside a callback: must not run the queue here
    ran.push_back(22);
}

TEST_F(Background, RunAllIsNotReentrant) {
    background_callback_add(&nested_a, waits_and_runs_again, nullptr);
    background_callback_run_all();
    // 21 is missing for two reasons: the inner call returned without running anything, and the
    // outer run does not take records added after it started.
    EXPECT_EQ(ran, (std::vector<int>{20, 22}));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{20, 22, 21}));
}

TEST_F(Background, CallbacksQueuedFromAnotherThreadRunOnTheMainThread) {
    constexpr int kRecords = 64;
    constexpr int kRounds = 200;
    static background_callback_t recs[kRecords];
    static std::atomic<int> runs[kRecords];
    static std::thread::id main_id;
    static std::atomic<bool> wrong_thread;
    // The lambda below must convert to a plain function pointer, so it cannot capture; what it
    // uses is therefore static and is set afresh here.
    main_id = std::this_thread::get_id();
    wrong_thread = false;
    for (auto &r : runs) {
        r = 0;
    }
    auto fun = [](void *data) {
        if (std::this_thread::get_id() != main_id) {
            wrong_thread = true;
        }
        // This count releases the producer, which may queue the same record again before this
        // callback has returned. The queue must accept that, or a run is lost.
        runs[reinterpret_cast<intptr_t>(data)]++;
    };
    std::atomic<int> queued{0};
    std::thread producer([&] {
        for (int round = 0; round < kRounds; round++) {
            for (int i = 0; i < kRecords; i++) {
                // Queue each record only after its previous run, so every queuing runs once.
                while (runs[i] != round) {
                    std::this_thread::yield();
                }
                background_callback_add(&recs[i], fun, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
                queued++;
            }
        }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        background_callback_run_all();
        bool done = true;
        for (auto &r : runs) {
            done = done && r == kRounds;
        }
        if (done || std::chrono::steady_clock::now() > deadline) {
            break;
        }
    }
    producer.join();
    // The producer has finished, so nothing new can arrive and this run takes whatever is left.
    background_callback_run_all();
    for (int i = 0; i < kRecords; i++) {
        EXPECT_EQ(runs[i], kRounds) << i;
    }
    // 64 records times 200 rounds makes 12800 queuings, each matched by one run.
    EXPECT_EQ(queued, kRecords * kRounds);
    EXPECT_FALSE(wrong_thread);
    EXPECT_FALSE(background_callback_pending());
}

TEST_F(Background, ResetDropsHeapRecordsAndRootsMarkData) {
    alignas(16) static uint8_t heap_mem[4096];
    memset(&zn_state_ctx, 0, sizeof(zn_state_ctx));
    gc_init(heap_mem, heap_mem + sizeof(heap_mem));
    static background_callback_t static_first, static_heap_data, static_last;
    auto *on_heap = static_cast<background_callback_t *>(m_malloc(sizeof(background_callback_t)));
    void *heap_data = m_malloc(16);
    void *only_queued = m_malloc(16);
    // Collection: the data of a queued record is a root, the record itself is not.
    gc_collect_start();
    // The queue holds the only marked reference to this block. The collection is started and ended
    // by hand, without scanning the stack, so the local pointers do not keep anything alive.
    background_callback_add(&static_first, record, only_queued);
    background_callback_gc_collect();
    gc_collect_end();
    EXPECT_NE(gc_nbytes(only_queued), 0u);
    EXPECT_EQ(gc_nbytes(heap_data), 0u) << "not referenced: collected";
    // The sweep also took the first on_heap record, since nothing marked it, so both blocks are
    // allocated anew.
    heap_data = m_malloc(16);
    on_heap = static_cast<background_callback_t *>(m_malloc(sizeof(background_callback_t)));
    // Still queued from the collection step; adding it again swaps its data for the label 1, which
    // is no heap address.
    background_callback_add(&static_first, record, reinterpret_cast<void *>(1));
    background_callback_add(on_heap, record, reinterpret_cast<void *>(2));
    background_callback_add(&static_heap_data, record, heap_data);
    background_callback_add(&static_last, record, reinterpret_cast<void *>(4));
    // Two records have to go: on_heap because it lies in the heap itself, and static_heap_data
    // because its data does. The other two have neither tie and stay.
    background_callback_reset();
    // Read before gc_deinit, while the heap still holds the record.
    EXPECT_EQ(on_heap->prev, nullptr);
    EXPECT_EQ(static_heap_data.prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 4})) << "static records stay queued in order";
    gc_deinit();
}

TEST_F(Background, TickHoldsStartAndStopTheTimer) {
    supervisor_disable_tick(); // no hold: nothing happens
    EXPECT_EQ(tick_timer_running, 0);
    int starts = tick_timer_starts;
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_EQ(tick_timer_running, 1);
    EXPECT_EQ(tick_timer_starts - starts, 1) << "only the first hold starts the timer";
    supervisor_disable_tick();
    EXPECT_EQ(tick_timer_running, 1) << "one hold left";
    supervisor_disable_tick();
    EXPECT_EQ(tick_timer_running, 0);
    supervisor_disable_tick();
    supervisor_enable_tick();
    // With a count of -1 the enable would have seen a non-zero value and left the timer stopped.
    EXPECT_EQ(tick_timer_running, 1) << "the count never went negative";
    // Drops the last hold, so the count is back at zero for other tests.
    supervisor_disable_tick();
}

TEST_F(Background, TickQueuesItsBackgroundWork) {
    int t = fs_ticks, b = fs_background, d = display_background;
    supervisor_tick();
    supervisor_tick(); // before the main thread runs: one queued record
    // The filesystem tick runs directly in each of the two calls, while the background work shares
    // one record and so runs once.
    EXPECT_EQ(fs_ticks - t, 2);
    background_callback_run_all();
    EXPECT_EQ(fs_background - b, 1);
    EXPECT_EQ(display_background - d, 1);
}

TEST_F(Background, TimeBase) {
    // 32768 units are 1024 raw ticks, which convert to 1000 ms.
    fake_clock = 1024 * 32; // one second
    EXPECT_EQ(supervisor_ticks_ms64(), 1000u);
    // Comes to 8589934591 ms, one below 2^33, so the 32-bit reading must be the low half,
    // 4294967295.
    const uint64_t late = (uint64_t(1) << 32) * 32 * 1024 / 1000 * 2; // past 2^32 ms
    fake_clock = late;
    uint64_t ms64 = supervisor_ticks_ms64();
    // Set back because the previous reading moved the clock on by one unit.
    fake_clock = late;
    EXPECT_EQ(supervisor_ticks_ms32(), static_cast<uint32_t>(ms64));
    EXPECT_GT(ms64, uint64_t(UINT32_MAX));
    uint8_t sub = 99;
    fake_clock = 32 * 5 + 17;
    EXPECT_EQ(port_get_raw_ticks(&sub), 5u);
    EXPECT_EQ(sub, 17);
}

TEST_F(Background, DelayRunsCallbacksAndSleepsUntilTheDeadline) {
    fake_clock = 1000;
    zn_hal_delay_ms(0);
    // Two readings are made, one for the start and one that finds no time left, taking the clock
    // from 1000 to 1002.
    EXPECT_LE(fake_clock, 1002u) << "a zero delay returns at once";
    EXPECT_EQ(idle_waits, 0);
    static background_callback_t cb;
    background_callback_add(&cb, record, reinterpret_cast<void *>(5));
    zn_hal_delay_ms(100);
    EXPECT_EQ(ran, (std::vector<int>{5})) << "callbacks run while waiting";
    // 100 ms is 3276 units. The delay sleeps for 102 raw ticks, or 3264 units, and polls through
    // the few that remain.
    uint64_t want = 1000 + uint64_t(100) * 32768 / 1000;
    EXPECT_GE(fake_clock, want) << "the deadline has passed";
    EXPECT_LE(fake_clock, want + 32) << "slept until less than one raw tick remained, then polled";
    EXPECT_GE(idle_waits, 1);
    EXPECT_LE(idle_waits, 2);
}

TEST_F(Background, DelayEndsWhenAnExceptionIsPending) {
    fake_interrupted = true;
    uint64_t start = fake_clock;
    zn_hal_delay_ms(1000);
    // The same two readings as a zero delay: the pending exception is seen before any callback or
    // sleep.
    EXPECT_LE(fake_clock, start + 2) << "already pending: returns at once";
    EXPECT_EQ(idle_waits, 0);
    fake_interrupted = false;
    // The flag is still clear at both checks before the sleep, so only the check at the top of the
    // next pass can end the delay early.
    idle_hook = [] { fake_interrupted = true; }; // arrives while the delay idles
    zn_hal_delay_ms(1000);
    EXPECT_EQ(idle_waits, 1) << "seen when the idle wait ends";
    fake_interrupted = false;
}

} // namespace
