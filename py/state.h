// The single interpreter state: thread, vm and memory parts.
#pragma once

#include "py/obj.h"
#include "py/nlr.h"

// Memory part: the collected heap's areas, marking stack and search position (py/gc.cpp).
// One area of the heap: its tables and pool. The first area's record lives in the interpreter
// state; every later area's record is the first 36 bytes of its own port-heap block.
typedef struct _zn_state_mem_area_t {
    struct _zn_state_mem_area_t *next;
    byte *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len; // ATB bytes, 4 blocks each
    byte *gc_finaliser_table_start;
    byte *gc_collect_table_start;
    byte *gc_pool_start;
    byte *gc_pool_end;
    size_t gc_last_free_atb_index; // no free block lies before this ATB byte
    size_t gc_last_used_block;     // highest block that may be in use
} zn_state_mem_area_t;

#define ZN_GC_STACK_SIZE (64)

typedef struct _zn_state_mem_t {
    zn_state_mem_area_t area;
    byte *area_pool_min; // lowest pool start over all areas
    byte *area_pool_max; // highest pool end over all areas
    int gc_stack_overflow;
    size_t gc_block_stack[ZN_GC_STACK_SIZE];
    zn_state_mem_area_t *gc_area_stack[ZN_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    zn_state_mem_area_t *gc_last_free_area;
} zn_state_mem_t;

typedef struct _zn_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // Collector roots start here (through the vm's vfs_mount_table).
    zn_obj_dict_t *dict_locals;
    zn_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile zn_obj_t zn_pending_exception; // written from other contexts as one word
    zn_obj_t stop_iteration_arg;
    zn_obj_t warnings_action;
} zn_state_thread_t;

typedef struct _zn_state_vm_t {
    const qstr_pool_t *last_pool;
    zn_obj_t m_tracked_head;
    zn_obj_traceback_t zn_emergency_traceback_obj;
    zn_obj_exception_t zn_emergency_exception_obj;
    zn_obj_exception_t zn_kbd_exception;
    zn_obj_exception_t zn_reload_exception;
    zn_obj_dict_t zn_loaded_modules_dict;
    zn_obj_dict_t dict_main;
    zn_obj_dict_t *zn_module_builtins_override_dict;
    zn_obj_t cwd_path;
    const char *readline_hist[8];
    zn_obj_list_t zn_sys_argv_obj;
    zn_obj_t sys_mutable[1]; // sys.path
    zn_obj_t asyncio_context; // the _asyncio module's context dict, null until a Task sets it
    struct _zn_vfs_mount_t *vfs_cur;
    struct _zn_vfs_mount_t *vfs_mount_table;
    // Collector roots end here.

    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    // Words of the emergency traceback (interned-string numbers and line numbers, no pointers,
    // so they lie outside the roots).
    size_t zn_emergency_traceback_data[3];
    uint8_t zn_optimise_value;
    uint8_t map_lookup_cache[128];
} zn_state_vm_t;

typedef struct _zn_state_ctx_t {
    zn_state_thread_t thread;
    zn_state_vm_t vm;
    zn_state_mem_t mem;
} zn_state_ctx_t;

extern zn_state_ctx_t zn_state_ctx;

// The collector marks the words from the thread's dict_locals through the vm's vfs_mount_table;
// the supervisor marks vfs_mount_table and the three interned-string chunk words after it.
#define ZN_STATE_ROOTS_START (offsetof(zn_state_ctx_t, thread.dict_locals))
#define ZN_STATE_ROOTS_END (offsetof(zn_state_ctx_t, vm.vfs_mount_table) + sizeof(void *))
#define ZN_STATE_ROOT_WORDS ((ZN_STATE_ROOTS_END - ZN_STATE_ROOTS_START) / sizeof(void *))
static_assert(ZN_STATE_ROOT_WORDS == 56, "collector roots of the interpreter state");
static_assert(offsetof(zn_state_vm_t, qstr_last_chunk) == offsetof(zn_state_vm_t, vfs_mount_table) + sizeof(void *) &&
                  offsetof(zn_state_vm_t, qstr_last_used) == offsetof(zn_state_vm_t, vfs_mount_table) + 3 * sizeof(void *),
              "the supervisor marks vfs_mount_table and the interned-string chunk as four words");

#define ZN_STATE_VM(x) (zn_state_ctx.vm.x)
#define ZN_STATE_MEM(x) (zn_state_ctx.mem.x)
#define ZN_STATE_THREAD(x) (zn_state_ctx.thread.x)
