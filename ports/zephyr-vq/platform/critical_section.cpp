// The nested critical section: scheduler lock (outside interrupt handlers) and the interrupt
// priority mask raised to 0x20 at the outermost entry, restored at the outermost leave.
//
// On the chip only one context runs while the section is held, so the depth check alone decides
// whether an entry is the outermost. Host threads run side by side, so the context that holds
// the section is recorded too: any other context entering takes the outermost path, and its
// mask raise waits until the holder has left.
#include <vq_critical_section.h>
#include <zephyr/kernel.h>
#include <zn_host_irq.h>

#include "supervisor/shared/safe_mode.h"

static uint32_t nesting_count;
static uint32_t _irq_key;
static const void *section_owner;  // the context inside the section, or null
static thread_local char tl_context_token;

static const void *this_context() { return &tl_context_token; }

// The outermost leave (nesting_count already 0): mask restored, scheduler unlocked.
static void leave_outermost(void) {
    uint32_t key = _irq_key;
    __atomic_store_n(&section_owner, static_cast<const void *>(nullptr), __ATOMIC_RELEASE);
    zn_arch_set_basepri(key);
    zn_arch_isb();
    if (!k_is_in_isr()) {
        k_sched_unlock();
    }
}

void common_hal_mcu_disable_interrupts(void) {
    // The holder's own record says whether this is a nested entry; another context's is not read.
    if (__atomic_load_n(&section_owner, __ATOMIC_ACQUIRE) != this_context()) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        uint32_t key = zn_arch_get_basepri();
        zn_arch_set_basepri_max(ZN_IRQ_MASK_LEVEL);
        zn_arch_isb();
        _irq_key = key;
        __atomic_store_n(&section_owner, this_context(), __ATOMIC_RELEASE);
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts(void) {
    if (__atomic_load_n(&section_owner, __ATOMIC_ACQUIRE) != this_context() || nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count--;
    if (nesting_count == 0) {
        leave_outermost();
    }
}

uint32_t vq_critical_section_depth(void) { return nesting_count; }

void vq_critical_section_end_of_run(void) {
    if (__atomic_load_n(&section_owner, __ATOMIC_ACQUIRE) != this_context() || nesting_count == 0) {
        return;
    }
    // As the outermost leave, whatever the depth the program left behind.
    nesting_count = 0;
    leave_outermost();
}
