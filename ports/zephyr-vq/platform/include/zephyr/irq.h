// Interrupt masking with the kernel's names. irq_lock raises the interrupt-priority mask of the
// calling context and returns the previous mask as the key; irq_unlock(key) restores it.
#pragma once

#include <zn_host_irq.h>

static inline unsigned int irq_lock(void) {
    unsigned int key = zn_arch_get_basepri();
    zn_arch_set_basepri_max(ZN_IRQ_MASK_LEVEL);
    zn_arch_isb();
    return key;
}

static inline void irq_unlock(unsigned int key) {
    zn_arch_set_basepri(key);
    zn_arch_isb();
}
