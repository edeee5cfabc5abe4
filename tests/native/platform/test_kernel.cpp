// Kernel services: timers, events, mutexes, message queues, semaphores, poll signals, work
// queues and timeouts, each exercised across real host threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <zephyr/kernel.h>

#include <string>

namespace {

// Exercises the kernel services across real threads and measures waits with the host's monotonic
// clock, so that kernel time is not checked only against itself. Most cross-thread tests start a
// `Later`, whose function acts on a kernel object while the test thread waits or inspects the
// outcome. Those functions are lambdas without captures, which is why the objects and results they
// touch live at namespace scope and are initialised again by each test. Timer and work handlers
// instead report through probe structs, using atomic counters because they run on other threads.
int64_t mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs fn on a plain host thread after a delay.
struct Later {
    pthread_t th;
    int delay_ms;
    void (*fn)(void *);
    void *arg;
    static void *run(void *p) {
        Later *l = static_cast<Later *>(p);
        // Splits the delay for nanosleep, whose nanosecond field must stay below one second: 1500
        // ms becomes 1 s and 500000000 ns.
        struct timespec ts = {l->delay_ms / 1000, (l->delay_ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
        l->fn(l->arg);
        return nullptr;
    }
    // The thread receives `this`, so the fields are set in the initialiser list before it starts,
    // and the object must stay at its address until joined.
    Later(int ms, void (*f)(void *), void *a) : delay_ms(ms), fn(f), arg(a) { pthread_create(&th, nullptr, run, this); }
    // Joining here makes a closing brace a synchronisation point: after the scope ends, the
    // function has finished and its results can be read without atomics.
    ~Later() { pthread_join(th, nullptr); }
};

// ---- Timers ----

struct TimerProbe {
    struct k_timer timer;
    int count;
    // Starts true where it is checked, and the handler can only clear it, so one expiry outside
    // interrupt context is enough to fail the test. `other_thread` works the same way.
    bool in_isr_every_time;
    pthread_t caller;
    bool other_thread;
};

void probe_expiry(struct k_timer *t) {
    // The handler gets just the timer, so the probe travels as user data, which must be set before
    // the timer starts.
    TimerProbe *p = static_cast<TimerProbe *>(k_timer_user_data_get(t));
    __atomic_add_fetch(&p->count, 1, __ATOMIC_RELAXED);
    if (!k_is_in_isr()) {
        p->in_isr_every_time = false;
    }
    if (pthread_equal(pthread_self(), p->caller)) {
        p->other_thread = false;
    }
}

struct PeriodCase {
    k_ticks_t period_ticks;
    int run_ms;
};

class TimerPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriod, PeriodicExpiryRunsInInterruptContextAtThePeriod) {
    PeriodCase c = GetParam();
    TimerProbe p = {};
    p.in_isr_every_time = true;
    p.other_thread = true;
    p.caller = pthread_self();
    k_timer_init(&p.timer, probe_expiry, nullptr);
    k_timer_user_data_set(&p.timer, &p);
    int64_t start = mono_ms();
    k_timer_start(&p.timer, K_TICKS(c.period_ticks), K_TICKS(c.period_ticks));
    k_msleep(c.run_ms);
    k_timer_stop(&p.timer);
    int64_t elapsed = mono_ms() - start;
    int after_stop = __atomic_load_n(&p.count, __ATOMIC_RELAXED);
    // With 31250 ticks a second, 200 ms is 6250 ticks, or about 201 expiries at a period of 31 and
    // about 20 at 313. The measured time is used instead of `run_ms`, so a sleep that overruns
    // raises the expectation too. The bounds are wide, at half and 1.2 times plus 2, to tolerate a
    // loaded host.
    double expected = static_cast<double>(elapsed) * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000.0 / c.period_ticks;
    EXPECT_GE(after_stop, static_cast<int>(expected * 0.5)) << "elapsed " << elapsed << " ms";
    EXPECT_LE(after_stop, static_cast<int>(expected * 1.2) + 2) << "elapsed " << elapsed << " ms";
    EXPECT_TRUE(p.in_isr_every_time);
    EXPECT_TRUE(p.other_thread);
    // Stopped means stopped.
    k_msleep(30);
    // The 30 ms pause covers about 30 periods of the fast timer, so one that kept running would
    // change the count.
    EXPECT_EQ(__atomic_load_n(&p.count, __ATOMIC_RELAXED), after_stop);
}

INSTANTIATE_TEST_SUITE_P(Periods, TimerPeriod,
                         ::testing::Values(PeriodCase{31, 200},     // the supervisor tick, ~0.99 ms
                                           PeriodCase{313, 200}),   // ~10 ms
                         [](const ::testing::TestParamInfo<PeriodCase> &i) {
                             // Yields names such as `ticks31`; gtest accepts only letters, digits
                             // and underscores here, and the names must differ.
                             return "ticks" + std::to_string(i.param.period_ticks);
                         });

int stop_calls;
void count_stop(struct k_timer *) { stop_calls++; }

TEST(Timer, OneShotExpiresOnceAndStopFunctionRunsOnlyForARunningTimer) {
    TimerProbe p = {};
    p.caller = pthread_self();
    stop_calls = 0;
    k_timer_init(&p.timer, probe_expiry, count_stop);
    k_timer_user_data_set(&p.timer, &p);
    k_timer_start(&p.timer, K_MSEC(5), K_NO_WAIT);
    k_msleep(60);
    EXPECT_EQ(__atomic_load_n(&p.count, __ATOMIC_RELAXED), 1);
    // Reading the status returns the expiries since the last read and resets them, so the second
    // read gives 0.
    EXPECT_EQ(k_timer_status_get(&p.timer), 1u);
    EXPECT_EQ(k_timer_status_get(&p.timer), 0u);
    k_timer_stop(&p.timer);  // already expired: no stop call
    EXPECT_EQ(stop_calls, 0);

    // A long duration keeps the timer running until the stop call, which is the case where the
    // stop function must run.
    k_timer_start(&p.timer, K_MSEC(500), K_NO_WAIT);
    EXPECT_GT(k_timer_remaining_ticks(&p.timer), 0);
    k_timer_stop(&p.timer);
    EXPECT_EQ(stop_calls, 1);
    k_msleep(20);
    EXPECT_EQ(__atomic_load_n(&p.count, __ATOMIC_RELAXED), 1);
}

TEST(Timer, ForeverDurationLeavesTheTimerStopped) {
    TimerProbe p = {};
    p.caller = pthread_self();
    k_timer_init(&p.timer, probe_expiry, nullptr);
    k_timer_user_data_set(&p.timer, &p);
    // The 1 ms period has no effect, because a K_FOREVER duration means that the first expiry
    // never comes.
    k_timer_start(&p.timer, K_FOREVER, K_MSEC(1));
    k_msleep(20);
    EXPECT_EQ(__atomic_load_n(&p.count, __ATOMIC_RELAXED), 0);
    k_timer_stop(&p.timer);
}

// ---- Events ----

struct k_event ev;

TEST(Event, PostFromAnotherThreadWakesTheWaitEarly) {
    k_event_init(&ev);
    int64_t start = mono_ms();
    Later l(30, [](void *) { k_event_set(&ev, 1); }, nullptr);
    // The reset argument clears old bits as the wait starts, so the set must come later. The 30 ms
    // delay gives this thread time to get here; a set that came first would be erased and the wait
    // would last 5 s.
    uint32_t got = k_event_wait(&ev, 0xFFFFFFFFu, true, K_MSEC(5000));
    int64_t took = mono_ms() - start;
    EXPECT_EQ(got, 1u);
    EXPECT_GE(took, 20);
    EXPECT_LT(took, 3000);
}

TEST(Event, ResetBeforeWaitClearsAnEarlierPostAndTheWaitTimesOut) {
    k_event_init(&ev);
    k_event_post(&ev, 1);
    int64_t start = mono_ms();
    // The earlier post is wiped by the reset, so the wait runs its full 50 ms and returns 0.
    EXPECT_EQ(k_event_wait(&ev, 1, true, K_MSEC(50)), 0u);
    int64_t took = mono_ms() - start;
    EXPECT_GE(took, 45);
    // Without reset, a bit posted earlier is seen at once.
    k_event_post(&ev, 1);
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_NO_WAIT), 1u);
}

TEST(Event, WaitMatchesOnlyTheAskedBitsAndAbsoluteTimeoutsEndOnTime) {
    k_event_init(&ev);
    k_event_post(&ev, 4);
    // Bit value 4 lies outside mask 3 but inside mask 6, and the wait returns just the matching
    // bits. Once 2 is posted as well, the pending bits are 6 and the wait for both succeeds.
    EXPECT_EQ(k_event_wait(&ev, 3, false, K_NO_WAIT), 0u);
    EXPECT_EQ(k_event_wait(&ev, 6, false, K_NO_WAIT), 4u);
    k_event_post(&ev, 2);
    EXPECT_EQ(k_event_wait_all(&ev, 6, false, K_NO_WAIT), 6u);
    EXPECT_EQ(k_event_set(&ev, 1), 6u);  // set replaces, returning the old bits
    EXPECT_EQ(k_event_test(&ev, 0xFF), 1u);

    int64_t start = mono_ms();
    // The deadline is a point in uptime, not a length: 40 ms is 1250 ticks past the current tick
    // count.
    k_timeout_t abs = K_TIMEOUT_ABS_TICKS(k_uptime_ticks() + k_ms_to_ticks_ceil64(40));
    EXPECT_EQ(k_event_wait(&ev, 8, false, abs), 0u);
    int64_t took = mono_ms() - start;
    EXPECT_GE(took, 35);
    EXPECT_LT(took, 3000);
}

// ---- Time ----

TEST(Time, TimeoutsAndTimepoints) {
    EXPECT_EQ(K_MSEC(1).ticks, 32);  // 31.25 rounded up
    EXPECT_EQ(K_MSEC(1000).ticks, 31250);
    // One tick is 32 microseconds, so 33 rounds up to 2 ticks. Durations round up so that a wait
    // is not cut short, while the conversion back to milliseconds rounds down: 31249 ticks is
    // 999.97 ms and gives 999.
    EXPECT_EQ(K_USEC(32).ticks, 1);
    EXPECT_EQ(K_USEC(33).ticks, 2);
    EXPECT_EQ(K_SECONDS(2).ticks, 62500);
    EXPECT_EQ(K_MSEC(-5).ticks, 0);
    EXPECT_EQ(k_ticks_to_ms_floor64(31250), 1000);
    EXPECT_EQ(k_ticks_to_ms_floor64(31249), 999);

    // The two special timeouts map to the ends of the range, UINT64_MAX and 0, while an absolute
    // timeout keeps its tick unchanged.
    EXPECT_EQ(sys_timepoint_calc(K_FOREVER).tick, UINT64_MAX);
    EXPECT_EQ(sys_timepoint_calc(K_NO_WAIT).tick, 0u);
    EXPECT_EQ(sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(12345)).tick, 12345u);
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(sys_timepoint_calc(K_FOREVER)), K_FOREVER));
    EXPECT_TRUE(sys_timepoint_expired(sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(0))));
    k_timepoint_t soon = sys_timepoint_calc(K_MSEC(100));
    k_timepoint_t later = sys_timepoint_calc(K_MSEC(200));
    EXPECT_LT(sys_timepoint_cmp(soon, later), 0);
    EXPECT_FALSE(sys_timepoint_expired(soon));
    k_timeout_t left = sys_timepoint_timeout(soon);
    EXPECT_GT(left.ticks, 0);
    EXPECT_LE(left.ticks, K_MSEC(100).ticks);

    int64_t t0 = k_uptime_ticks();
    int64_t m0 = k_uptime_get();
    k_msleep(20);
    int64_t dt = k_uptime_ticks() - t0;
    // 20 ms is 625 ticks; 20 * 31 = 620 allows a little slack.
    EXPECT_GE(dt, 20 * 31);
    EXPECT_GE(k_uptime_get() - m0, 20);
    int64_t b0 = mono_ms();
    k_busy_wait(5000);
    EXPECT_GE(mono_ms() - b0, 4);
}

// ---- Mutexes ----

struct k_mutex mtx;
int other_result;

TEST(Mutex, NoWaitLockFailsWhileAnotherThreadHoldsItAndTheOwnerMayNest) {
    k_mutex_init(&mtx);
    ASSERT_EQ(k_mutex_lock(&mtx, K_FOREVER), 0);
    ASSERT_EQ(k_mutex_lock(&mtx, K_NO_WAIT), 0);  // recursive for the owner
    {
        // The extra braces join the helper before `other_result` is read. An attempt without
        // waiting reports -EBUSY, while the timed attempt below gives up with -EAGAIN.
        Later l(0, [](void *) { other_result = k_mutex_lock(&mtx, K_NO_WAIT); }, nullptr);
    }
    EXPECT_EQ(other_result, -EBUSY);
    {
        Later l(0, [](void *) { other_result = k_mutex_lock(&mtx, K_MSEC(20)); }, nullptr);
    }
    EXPECT_EQ(other_result, -EAGAIN);
    {
        // An unlock by a thread that is not the owner is refused with -EPERM and must leave the
        // lock count alone, as the next unlocks show.
        Later l(0, [](void *) { other_result = k_mutex_unlock(&mtx); }, nullptr);
    }
    EXPECT_EQ(other_result, -EPERM);
    EXPECT_EQ(k_mutex_unlock(&mtx), 0);
    {
        Later l(0, [](void *) { other_result = k_mutex_lock(&mtx, K_NO_WAIT); }, nullptr);
    }
    EXPECT_EQ(other_result, -EBUSY);  // still held once
    EXPECT_EQ(k_mutex_unlock(&mtx), 0);
    EXPECT_EQ(k_mutex_unlock(&mtx), -EINVAL);
    {
        // The helper both locks and unlocks, since a mutex has to be released by the thread that
        // took it.
        Later l(0, [](void *) {
            other_result = k_mutex_lock(&mtx, K_NO_WAIT);
            k_mutex_unlock(&mtx);
        }, nullptr);
    }
    EXPECT_EQ(other_result, 0);
}

TEST(Mutex, WaitingLockGetsTheMutexWhenReleased) {
    k_mutex_init(&mtx);
    ASSERT_EQ(k_mutex_lock(&mtx, K_FOREVER), 0);
    // A value the lock call is not expected to return, so finding 1 after 20 ms means that the
    // helper's lock has not returned.
    other_result = 1;
    Later l(0, [](void *) {
        other_result = k_mutex_lock(&mtx, K_MSEC(5000));
        k_mutex_unlock(&mtx);
    }, nullptr);
    k_msleep(20);
    EXPECT_EQ(__atomic_load_n(&other_result, __ATOMIC_ACQUIRE), 1);  // still waiting
    // Must happen before the test ends, because the destructor of `l` joins a thread that is
    // waiting for this mutex.
    k_mutex_unlock(&mtx);
}

// ---- Message queues ----

struct k_msgq q;
// Room for four messages of one byte.
char q_buf[4];

TEST(MsgQueue, PutFromAnotherThreadIsGotHereAndPutFailsWhenFull) {
    k_msgq_init(&q, q_buf, 1, sizeof q_buf);
    char got = 0;
    int64_t start = mono_ms();
    {
        // A waiting get wakes when the other thread puts.
        Later l(20, [](void *) {
            char c = 'a';
            EXPECT_EQ(k_msgq_put(&q, &c, K_NO_WAIT), 0);
        }, nullptr);
        ASSERT_EQ(k_msgq_get(&q, &got, K_MSEC(5000)), 0);
    }
    EXPECT_EQ(got, 'a');
    EXPECT_GE(mono_ms() - start, 15);
    {
        // Four fit; the fifth and sixth are refused.
        Later l(0, [](void *) {
            // Tries six letters: `b` to `e` fill the four slots, then `f` and `g` get -ENOMSG. The
            // refused letters must not disturb the stored ones, which are read back in order
            // below.
            for (char c = 'b'; c <= 'g'; c++) {
                EXPECT_EQ(k_msgq_put(&q, &c, K_NO_WAIT), c <= 'e' ? 0 : -ENOMSG) << c;
            }
        }, nullptr);
    }
    EXPECT_EQ(k_msgq_num_used_get(&q), 4u);
    EXPECT_EQ(k_msgq_num_free_get(&q), 0u);
    for (char want : {'b', 'c', 'd', 'e'}) {
        ASSERT_EQ(k_msgq_get(&q, &got, K_NO_WAIT), 0);
        EXPECT_EQ(got, want);
    }
    // An empty queue answers -ENOMSG when not waiting and -EAGAIN when a wait runs out.
    EXPECT_EQ(k_msgq_get(&q, &got, K_NO_WAIT), -ENOMSG);
    EXPECT_EQ(k_msgq_get(&q, &got, K_MSEC(10)), -EAGAIN);
}

TEST(MsgQueue, WrapsAroundAndPurgeEmpties) {
    uint32_t buf[3];
    struct k_msgq wq;
    k_msgq_init(&wq, reinterpret_cast<char *>(buf), sizeof(uint32_t), 3);
    uint32_t next_in = 0, next_out = 0;
    for (int round = 0; round < 10; round++) {
        // Two messages go in and two come out of three slots, so the start moves by two each
        // round: 0, 2, 1, 0. The second round already writes slot 2 and then slot 0.
        for (int i = 0; i < 2; i++, next_in++) {
            ASSERT_EQ(k_msgq_put(&wq, &next_in, K_NO_WAIT), 0);
        }
        uint32_t v;
        // A peek leaves the message in place, so the first get below must return the same value.
        ASSERT_EQ(k_msgq_peek(&wq, &v), 0);
        EXPECT_EQ(v, next_out);
        for (int i = 0; i < 2; i++, next_out++) {
            ASSERT_EQ(k_msgq_get(&wq, &v, K_NO_WAIT), 0);
            EXPECT_EQ(v, next_out);
        }
    }
    // Leaves one message behind, so that the purge has something to remove.
    k_msgq_put(&wq, &next_in, K_NO_WAIT);
    k_msgq_purge(&wq);
    EXPECT_EQ(k_msgq_num_used_get(&wq), 0u);
}

// ---- Semaphores and poll signals ----

TEST(Semaphore, GiveAndTakeWithLimit) {
    struct k_sem s;
    ASSERT_EQ(k_sem_init(&s, 0, 2), 0);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), -EBUSY);
    k_sem_give(&s);
    k_sem_give(&s);
    k_sem_give(&s);  // beyond the limit: ignored
    EXPECT_EQ(k_sem_count_get(&s), 2u);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), 0);
    EXPECT_EQ(k_sem_take(&s, K_NO_WAIT), 0);
    EXPECT_EQ(k_sem_take(&s, K_MSEC(10)), -EAGAIN);
    // An initial count above the limit is refused.
    EXPECT_EQ(k_sem_init(&s, 3, 2), -EINVAL);
}

struct k_poll_signal psig;

TEST(PollSignal, RaiseFromAnotherThreadIsSeenByCheck) {
    k_poll_signal_init(&psig);
    // Preset to 1 so that the check has to write 0 itself; an untouched variable would fail.
    unsigned int signaled = 1;
    int result = 1;
    k_poll_signal_check(&psig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
    {
        Later l(0, [](void *) { k_poll_signal_raise(&psig, -5); }, nullptr);
    }
    k_poll_signal_check(&psig, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
    k_poll_signal_reset(&psig);
    k_poll_signal_check(&psig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

// ---- Work queues ----

struct WorkProbe {
    struct k_work_delayable dw;
    int runs;
    int64_t ran_at_ms;
    bool on_other_thread;
    pthread_t caller;
};
WorkProbe wp;

void work_handler(struct k_work *w) {
    // Walks back from the work item to the delayable around it, then to the probe that embeds it.
    // This works only while `dw` is a member by value.
    WorkProbe *p = CONTAINER_OF(k_work_delayable_from_work(w), WorkProbe, dw);
    p->ran_at_ms = mono_ms();
    p->on_other_thread = !pthread_equal(pthread_self(), p->caller);
    // The increment comes last and with release order. A test that reads `runs` with acquire order
    // and sees the new count also sees the time and thread flag written above.
    __atomic_add_fetch(&p->runs, 1, __ATOMIC_RELEASE);
}

TEST(WorkQueue, RescheduleReplacesTheEarlierDelayAndCancelStopsIt) {
    wp = {};
    wp.caller = pthread_self();
    k_work_init_delayable(&wp.dw, work_handler);
    int64_t start = mono_ms();
    EXPECT_EQ(k_work_reschedule(&wp.dw, K_MSEC(10)), 1);
    EXPECT_EQ(k_work_reschedule(&wp.dw, K_MSEC(80)), 1);  // replaces the 10 ms schedule
    EXPECT_TRUE(k_work_delayable_is_pending(&wp.dw));
    // At 40 ms the replaced 10 ms schedule would have fired, while the 80 ms one is still ahead.
    k_msleep(40);
    EXPECT_EQ(__atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE), 0);
    // Polls for up to about 5 s instead of sleeping a fixed time, so a slow host delays the test
    // without failing it.
    for (int i = 0; i < 500 && __atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE) == 0; i++) {
        k_msleep(10);
    }
    ASSERT_EQ(__atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE), 1);
    EXPECT_GE(wp.ran_at_ms - start, 75);
    EXPECT_TRUE(wp.on_other_thread);

    EXPECT_EQ(k_work_schedule(&wp.dw, K_MSEC(30)), 1);
    // Unlike reschedule, schedule keeps an existing delay and returns 0. The cancel then removes
    // the pending 30 ms run, and the 60 ms sleep proves that it stays away.
    EXPECT_EQ(k_work_schedule(&wp.dw, K_MSEC(1)), 0);  // already scheduled: unchanged
    EXPECT_EQ(k_work_cancel_delayable(&wp.dw), 0);
    EXPECT_FALSE(k_work_delayable_is_pending(&wp.dw));
    k_msleep(60);
    EXPECT_EQ(__atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE), 1);
}

TEST(WorkQueue, ItemsDoNotStartWhileTheSchedulerIsLocked) {
    wp = {};
    wp.caller = pthread_self();
    k_work_init_delayable(&wp.dw, work_handler);
    k_sched_lock();
    k_work_reschedule(&wp.dw, K_NO_WAIT);
    k_msleep(50);
    // Sampled before the unlock, because the handler may run as soon as the scheduler is released.
    int during = __atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE);
    k_sched_unlock();
    for (int i = 0; i < 500 && __atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE) == 0; i++) {
        k_msleep(10);
    }
    EXPECT_EQ(during, 0);
    EXPECT_EQ(__atomic_load_n(&wp.runs, __ATOMIC_ACQUIRE), 1);
}

TEST(WorkQueue, SubmittedWorkRunsOnceInOrder) {
    // Static, so that the handlers can reach them without captures; `n` is cleared below in case
    // the test is repeated in one process.
    static struct k_work a, b;
    static int order[2];
    static int n;
    n = 0;
    // The atomic add hands each handler the next free slot, so `order` records who ran first.
    k_work_init(&a, [](struct k_work *) { order[__atomic_fetch_add(&n, 1, __ATOMIC_ACQ_REL)] = 1; });
    k_work_init(&b, [](struct k_work *) { order[__atomic_fetch_add(&n, 1, __ATOMIC_ACQ_REL)] = 2; });
    k_sched_lock();  // hold both back so that they queue together
    EXPECT_EQ(k_work_submit(&a), 1);
    // Item `a` is still queued, so a second submit returns 0 and adds no second run.
    EXPECT_EQ(k_work_submit(&a), 0);
    EXPECT_EQ(k_work_submit(&b), 1);
    k_sched_unlock();
    for (int i = 0; i < 500 && __atomic_load_n(&n, __ATOMIC_ACQUIRE) < 2; i++) {
        k_msleep(10);
    }
    // Gives an unwanted extra run a moment to show up in `n`.
    k_msleep(10);
    EXPECT_EQ(__atomic_load_n(&n, __ATOMIC_ACQUIRE), 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
}

// ---- Threads ----

TEST(Thread, CreatedThreadRunsWithItsArgumentsAndPriority) {
    static struct k_thread t;
    static int seen[4];
    static int args[3] = {1, 2, 3};
    K_THREAD_STACK_DEFINE(stack, 1024);
    k_thread_create(&t, stack, K_THREAD_STACK_SIZEOF(stack),
                    [](void *a, void *b, void *c) {
                        seen[0] = *static_cast<int *>(a);
                        seen[1] = *static_cast<int *>(b);
                        seen[2] = *static_cast<int *>(c);
                        seen[3] = k_thread_priority_get(k_current_get());
                    },
                    &args[0], &args[1], &args[2], 7, 0, K_NO_WAIT);
    // The join must come before the reads of `seen`, which the new thread writes without atomics.
    ASSERT_EQ(k_thread_join(&t, K_FOREVER), 0);
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 2);
    EXPECT_EQ(seen[2], 3);
    EXPECT_EQ(seen[3], 7);
}

}  // namespace
