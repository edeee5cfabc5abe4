// The interrupt model of the host board.
//
// Interrupt handlers of the simulated devices (timer expiry, UART receive, GPIO edges, ...) run on
// host threads of their own, always through zn_host_isr_run, and k_is_in_isr() is true there.
// Only one handler runs at a time, as on a single core with one interrupt priority.
//
// Each context has an interrupt-priority mask, like the Cortex-M BASEPRI register: 0 masks
// nothing; a non-zero value holds off every interrupt of that priority value or numerically
// higher. Every simulated interrupt has priority ZN_IRQ_PRIORITY, so any non-zero mask of
// ZN_IRQ_PRIORITY or below holds them all off. A thread that raises its mask from 0 waits until
// no handler runs and no other thread has its mask raised, then holds the interrupt gate until it
// drops the mask back to 0: while it holds the gate, handlers wait. In a handler the mask only
// records the level (the handler is already alone).
#pragma once

#include <stdint.h>

enum : uint32_t {
    ZN_IRQ_PRIORITY = 0x20,    // priority value of every simulated device interrupt
    ZN_IRQ_MASK_LEVEL = 0x20,  // the mask that irq_lock and the critical section raise to
};

uint32_t zn_arch_get_basepri(void);
// Raise the mask to v (never lowers it; 0 is ignored).
void zn_arch_set_basepri_max(uint32_t v);
// Set the mask to v (0 unmasks and, in a thread, releases the interrupt gate).
void zn_arch_set_basepri(uint32_t v);
// Instruction barrier: a compiler and memory barrier on the host.
static inline void zn_arch_isb(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// Run fn(arg) as an interrupt handler: waits while the interrupts are masked by a thread or
// another handler runs. Called from a handler it runs fn at once (nested). Called by a thread
// that itself holds the interrupt gate, the handler is left pending and runs when that thread
// unmasks (as an interrupt raised while masked is taken at the unmask).
void zn_host_isr_run(void (*fn)(void *), void *arg);

// Raise an interrupt from any context that must not run the handler itself (a device model's
// test-channel thread, or a thread that holds a device's lock): fn(arg) runs as a handler on the
// kernel layer's interrupt thread, in the order raised. Returns false when the queue of raised
// interrupts is full (the interrupt is lost, as an overrun).
bool zn_host_irq_raise(void (*fn)(void *), void *arg);

// Number of interrupt handlers that have completed since start (for idle waits and tests).
uint32_t zn_host_isr_count(void);

// Platform threads (work queues, Bluetooth threads) call this before running an item of work:
// it waits while another thread holds the scheduler lock (k_sched_lock).
void zn_host_sched_gate_wait(void);
// True while another thread holds the scheduler lock.
bool zn_host_sched_gate_closed(void);
