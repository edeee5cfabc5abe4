// The critical section and the interrupt model: while the main thread holds the section (or an
// irq_lock), no interrupt handler runs and no other thread gets in; nesting; the unbalanced
// leave; entries from interrupt context.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <time.h>
#include <vq_critical_section.h>
#include <zephyr/kernel.h>
#include <zn_host_irq.h>

namespace {

// Monotonic time, so setting the wall clock cannot disturb a measurement. The cast makes the
// multiplication 64 bits wide, and the nanoseconds are cut to whole milliseconds: 2 s and
// 345678901 ns give 2345.
int64_t mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Handler runs so far. The tests that keep a source running compare against a value they read
// themselves, so the count need not start at 0 for them. The source's thread and the test thread
// share it, hence the atomic access.
int counter;

// Handler body used by both sources, so each counted run also checks that it is in interrupt
// context. Relaxed order is enough because the counter publishes no other data.
void bump(void *) {
    EXPECT_TRUE(k_is_in_isr());
    __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
}

int read_counter() { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }

// A source of interrupts: either a simulated device thread raising one about every 200 us, or
// a kernel timer with a period of 31 ticks.
struct IrqSource {
    // Virtual because the Masking test deletes its source through this base; the derived
    // destructor is what stops the thread or the timer.
    virtual ~IrqSource() = default;
};

struct DeviceThread : IrqSource {
    pthread_t th;
    bool stop = false;
    static void *run(void *p) {
        DeviceThread *d = static_cast<DeviceThread *>(p);
        while (!__atomic_load_n(&d->stop, __ATOMIC_ACQUIRE)) {
            zn_host_isr_run(bump, nullptr);
            struct timespec ts = {0, 200000};
            nanosleep(&ts, nullptr);
        }
        return nullptr;
    }
    // stop has its initial value before this body runs, so the new thread never reads an unset
    // flag.
    DeviceThread() { pthread_create(&th, nullptr, run, this); }
    ~DeviceThread() override {
        // The flag has to be set before the join, or the join would wait for ever. After the join
        // no thread uses this object any more.
        __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
        pthread_join(th, nullptr);
    }
};

struct TimerSource : IrqSource {
    struct k_timer t;
    TimerSource() {
        k_timer_init(&t, [](struct k_timer *) { bump(nullptr); }, nullptr);
        k_timer_start(&t, K_TICKS(31), K_TICKS(31));
    }
    // The timer lives inside this object, so it is stopped before its memory goes away.
    ~TimerSource() override { k_timer_stop(&t); }
};

// Waits for at least one handler run beyond the given count. It gives up after 1000 sleeps of 2
// ms, about 2 s or more, so a dead source fails the test and does not hang it.
bool wait_for_progress(int from) {
    for (int i = 0; i < 1000; i++) {
        if (read_counter() > from) {
            return true;
        }
        k_msleep(2);
    }
    return false;
}

struct MaskCase {
    const char *name;
    bool timer_source;
    bool use_irq_lock;  // irq_lock/irq_unlock instead of the critical section
};

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, NoHandlerRunsWhileHeldAndHandlersResumeAfter) {
    MaskCase c = GetParam();
    // One branch is cast to the base because two unrelated derived pointers have no common type
    // for the conditional operator.
    IrqSource *src = c.timer_source ? static_cast<IrqSource *>(new TimerSource) : new DeviceThread;
    // The source must be seen running first; otherwise a counter that stands still below would
    // prove nothing.
    ASSERT_TRUE(wait_for_progress(read_counter()));

    unsigned key = 0;
    if (c.use_irq_lock) {
        key = irq_lock();
    } else {
        common_hal_mcu_disable_interrupts();
    }
    // Read after the masking, so runs that finished before it are in both readings.
    int held_at = read_counter();
    // Long enough for up to 300 device interrupts at one per 200 us.
    k_msleep(60);
    // Read before the unmask, since a handler held back may run as soon as the mask falls.
    int still = read_counter();
    if (c.use_irq_lock) {
        irq_unlock(key);
    } else {
        common_hal_mcu_enable_interrupts();
    }
    EXPECT_EQ(still, held_at);
    EXPECT_TRUE(wait_for_progress(still));
    delete src;
}

INSTANTIATE_TEST_SUITE_P(Sources, Masking,
                         ::testing::Values(MaskCase{"device_section", false, false},
                                           MaskCase{"timer_section", true, false},
                                           MaskCase{"device_irq_lock", false, true}),
                         [](const ::testing::TestParamInfo<MaskCase> &i) { return std::string(i.param.name); });

TEST(CriticalSection, NestingKeepsInterruptsMaskedUntilTheOutermostLeave) {
    DeviceThread src;
    ASSERT_TRUE(wait_for_progress(read_counter()));
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    EXPECT_EQ(vq_critical_section_depth(), 2u);
    // The inner leave only takes the depth from 2 to 1; the counter must then stand still and the
    // mask level stay raised.
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(vq_critical_section_depth(), 1u);
    int held_at = read_counter();
    k_msleep(40);
    EXPECT_EQ(read_counter(), held_at);
    EXPECT_EQ(zn_arch_get_basepri(), static_cast<uint32_t>(ZN_IRQ_MASK_LEVEL));
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(vq_critical_section_depth(), 0u);
    EXPECT_EQ(zn_arch_get_basepri(), 0u);
    // The count did not move while held, so any rise above held_at comes after the outermost
    // leave.
    EXPECT_TRUE(wait_for_progress(held_at));
}

TEST(CriticalSection, EndOfRunLeavesASectionLeftHeldAtAnyDepth) {
    DeviceThread src;
    ASSERT_TRUE(wait_for_progress(read_counter()));
    vq_critical_section_end_of_run();  // not held: nothing happens
    EXPECT_EQ(vq_critical_section_depth(), 0u);
    // Three entries, so that one end-of-run call has to take the depth from 3 to 0 and not merely
    // to 2.
    for (int i = 0; i < 3; i++) {
        common_hal_mcu_disable_interrupts();
    }
    int held_at = read_counter();
    k_msleep(20);
    EXPECT_EQ(read_counter(), held_at);
    vq_critical_section_end_of_run();
    EXPECT_EQ(vq_critical_section_depth(), 0u);
    EXPECT_EQ(zn_arch_get_basepri(), 0u);
    EXPECT_TRUE(wait_for_progress(held_at));
    // The section works as before afterwards.
    common_hal_mcu_disable_interrupts();
    // A depth of exactly 1 shows that nothing of the three abandoned entries was left in the
    // count.
    EXPECT_EQ(vq_critical_section_depth(), 1u);
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(vq_critical_section_depth(), 0u);
}

// Time at which the second thread got in, with 0 meaning not yet. The holder reads it while that
// thread may be writing it, so both use atomics.
int64_t other_entered_ms;

TEST(CriticalSection, AnotherThreadEnteringWaitsUntilTheHolderLeaves) {
    // Taken before the thread is created, so the other thread cannot get in first.
    common_hal_mcu_disable_interrupts();
    other_entered_ms = 0;
    pthread_t th;
    pthread_create(&th, nullptr, [](void *) -> void * {
        common_hal_mcu_disable_interrupts();
        __atomic_store_n(&other_entered_ms, mono_ms(), __ATOMIC_RELEASE);
        // The depth counts this thread's own single entry.
        EXPECT_EQ(vq_critical_section_depth(), 1u);
        common_hal_mcu_enable_interrupts();
        return nullptr;
    }, nullptr);
    k_msleep(50);
    EXPECT_EQ(__atomic_load_n(&other_entered_ms, __ATOMIC_ACQUIRE), 0);
    // Stamped before the leave, so a correct entry can never carry an earlier time. Equal is
    // allowed: both events can fall in the same millisecond.
    int64_t left_ms = mono_ms();
    common_hal_mcu_enable_interrupts();
    pthread_join(th, nullptr);
    EXPECT_GE(other_entered_ms, left_ms);
    EXPECT_EQ(vq_critical_section_depth(), 0u);
}

jmp_buf safe_mode_jump;
int safe_mode_reason;

// Does not return to the leave that called it: the jump makes setjmp return 1, which skips the
// guarded block and carries on with the checks.
void safe_mode_hook(int reason) {
    safe_mode_reason = reason;
    longjmp(safe_mode_jump, 1);
}

TEST(CriticalSection, UnbalancedLeaveResetsIntoSafeModeInterruptError) {
    zn_host_set_safe_mode_hook(safe_mode_hook);
    // A value the expected reason cannot equal, so a hook that was never called is noticed.
    safe_mode_reason = -1;
    if (setjmp(safe_mode_jump) == 0) {
        common_hal_mcu_enable_interrupts();
        ADD_FAILURE() << "the leave returned";
    }
    EXPECT_EQ(safe_mode_reason, 5);  // SAFE_MODE_INTERRUPT_ERROR
    EXPECT_EQ(vq_critical_section_depth(), 0u);

    // A leave by a thread that is not the holder is just as unbalanced.
    common_hal_mcu_disable_interrupts();
    // Static, as the hook below is a lambda without captures and can only name static objects.
    static int other_reason;
    other_reason = -1;
    pthread_t th;
    pthread_create(&th, nullptr, [](void *) -> void * {
        // This thread needs its own buffer: longjmp may only return to a frame on the stack of the
        // thread that calls it.
        static jmp_buf jb;
        static jmp_buf *saved;
        saved = &jb;
        zn_host_set_safe_mode_hook([](int r) {
            other_reason = r;
            longjmp(*saved, 1);
        });
        if (setjmp(jb) == 0) {
            common_hal_mcu_enable_interrupts();
        }
        return nullptr;
    }, nullptr);
    pthread_join(th, nullptr);
    EXPECT_EQ(other_reason, 5);
    EXPECT_EQ(vq_critical_section_depth(), 1u);  // the holder's section is untouched
    common_hal_mcu_enable_interrupts();
    // The installed hook jumps through a buffer whose thread has ended, so it must not stay in
    // place.
    zn_host_set_safe_mode_hook(nullptr);
}

// Filled in by the handler and checked by the main thread after pthread_join, which orders the
// accesses.
struct IsrEntry {
    uint32_t mask_inside;
    uint32_t mask_after;
    uint32_t depth_inside;
    bool work_ran_inside;
};
IsrEntry isr_entry;
int isr_work_runs;

TEST(CriticalSection, EntryFromAnInterruptHandlerRaisesTheMaskWithoutLockingTheScheduler) {
    static struct k_work w;
    isr_work_runs = 0;
    k_work_init(&w, [](struct k_work *) { __atomic_add_fetch(&isr_work_runs, 1, __ATOMIC_RELEASE); });
    pthread_t th;
    pthread_create(&th, nullptr, [](void *) -> void * {
        zn_host_isr_run([](void *) {
            common_hal_mcu_disable_interrupts();
            isr_entry.mask_inside = zn_arch_get_basepri();
            isr_entry.depth_inside = vq_critical_section_depth();
            // A locked scheduler would hold the work item back.
            k_work_submit(&w);
            // Bounded wait of about half a second, 500 steps of 1000 us. It spins because a
            // handler must not sleep.
            for (int i = 0; i < 500 && __atomic_load_n(&isr_work_runs, __ATOMIC_ACQUIRE) == 0; i++) {
                k_busy_wait(1000);
            }
            isr_entry.work_ran_inside = __atomic_load_n(&isr_work_runs, __ATOMIC_ACQUIRE) == 1;
            common_hal_mcu_enable_interrupts();
            // Read while still in the handler, so the leave itself must have brought the mask back
            // to 0.
            isr_entry.mask_after = zn_arch_get_basepri();
        }, nullptr);
        return nullptr;
    }, nullptr);
    pthread_join(th, nullptr);
    EXPECT_EQ(isr_entry.mask_inside, static_cast<uint32_t>(ZN_IRQ_MASK_LEVEL));
    EXPECT_EQ(isr_entry.depth_inside, 1u);
    EXPECT_TRUE(isr_entry.work_ran_inside);
    EXPECT_EQ(isr_entry.mask_after, 0u);
    EXPECT_EQ(vq_critical_section_depth(), 0u);
}

TEST(Interrupts, HandlerRaisedByTheMaskingThreadRunsAtTheUnmask) {
    // A plain store is enough here, since this test starts no source that could run bump at the
    // same time.
    counter = 0;
    common_hal_mcu_disable_interrupts();
    // Raised by the thread that holds the section itself, so the call has to come back with the
    // handler still pending.
    zn_host_isr_run(bump, nullptr);
    int while_masked = read_counter();
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(while_masked, 0);
    // Read without any wait: the handler has to be finished by the time the leave returns, and to
    // have run once.
    EXPECT_EQ(read_counter(), 1);
    EXPECT_FALSE(k_is_in_isr());
}

TEST(Interrupts, IdleWaitReturnsAfterTheNextInterrupt) {
    struct k_timer t;
    k_timer_init(&t, [](struct k_timer *) {}, nullptr);
    int64_t start = mono_ms();
    // A period of K_NO_WAIT makes this a single expiry after 30 ms.
    k_timer_start(&t, K_MSEC(30), K_NO_WAIT);
    arch_cpu_idle();
    int64_t took = mono_ms() - start;
    // The lower bound leaves 5 ms for rounding, and the wide upper bound tolerates a busy machine.
    EXPECT_GE(took, 25);
    EXPECT_LT(took, 5000);
    k_timer_stop(&t);
}

}  // namespace
