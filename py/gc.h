// The collected heap: mark-and-sweep over 16-byte blocks.
#pragma once

#include "py/misc.h"

#define GC_BLOCK_SIZE_BYTES (16)

// Heap lock (thread state gc_lock_depth): bit 0 is set while a collection runs; gc_lock adds 2.
// Allocation fails while the depth is non-zero; frees are honoured while it is below 2.
enum : uint8_t {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_DO_NOT_SCAN = 2,
};

typedef struct _gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;  // longest run of free blocks (in blocks)
    size_t num_1block;
    size_t num_2block;
    size_t max_block; // largest object (in blocks)
    size_t max_new_split; // largest area the port heap could add now
} gc_info_t;

void gc_init(void *start, void *end);
void gc_deinit(void);
bool gc_add(void *start, void *end);
bool gc_alloc_possible(void);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
// gc_alloc of n_bytes (not 0), raising MemoryError "... allocating report_bytes bytes" when the
// heap has no room: m_malloc's body, for makers on hot paths that call it without a layer between.
static inline void *gc_alloc_or_raise(size_t n_bytes, unsigned int alloc_flags, size_t report_bytes) {
    void *p = gc_alloc(n_bytes, alloc_flags);
    if (ZN_UNLIKELY(p == nullptr)) {
        m_malloc_fail(report_bytes);
    }
    return p;
}
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
bool gc_ptr_on_heap(const void *ptr);
void *gc_get_ptr_area(const void *ptr);

// Collection protocol: start, mark roots, end.
void gc_collect(void); // supplied by the supervisor/port: marks the machine stack, registers and port roots
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);
// Runs now the finaliser of every live object that has one and that match accepts (outside a
// collection): objects that must be finished before something they depend on goes away.
void gc_finalise_matching(bool (*match)(const struct _zn_obj_base_t *obj, void *arg), void *arg);

// Supplied by the supervisor: the largest block the port heap can still give (bounds growth).
size_t gc_get_max_new_split(void);
// Bytes of a port-heap block that holds an added area of n_blocks blocks (record included).
size_t gc_compute_heap_size(size_t n_blocks);

void gc_info(gc_info_t *info);
void gc_dump_info(const struct zn_print_t *print);
