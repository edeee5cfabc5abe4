// The bytecode emitter: turns the compiler's operation calls into code blocks (prelude, code info
// with the line table, cell list, bytecode). The same operation sequence is replayed per pass:
// the stack-size pass measures the stack and places labels, the code-size pass measures the code
// and allocates the block, the emit pass writes it (repeated while jump encodings shrink).
#pragma once

#include "py/obj.h"
#include "py/scope.h"

// Compiler passes.
enum : uint8_t {
    ZN_PASS_SCOPE = 1,
    ZN_PASS_STACK_SIZE = 2,
    ZN_PASS_CODE_SIZE = 3,
    ZN_PASS_EMIT = 4,
};

// Shared by every scope of one compilation: the module's name and constant tables.
typedef struct _zn_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;      // children counted in this pass
    uint16_t ct_cur_child_prev; // children counted in the previous pass
    zn_raw_code_t **children;   // the child array of the scope being emitted
    zn_map_t qstr_map;          // interned-string word -> index
    zn_obj_t *const_obj_list;   // constant objects by index
    size_t const_obj_len;
    size_t const_obj_alloc;
} zn_emit_common_t;

void zn_emit_common_init(zn_emit_common_t *ec, qstr source_file);
size_t zn_emit_common_use_qstr(zn_emit_common_t *ec, qstr qst);
size_t zn_emit_common_use_const_obj(zn_emit_common_t *ec, zn_obj_t obj);
// True when two constants may share one slot (same type and value; floats by sign too; NaN never).
bool zn_emit_const_strictly_equal(zn_obj_t a, zn_obj_t b);

typedef struct _emit_t {
    byte dummy_data[5]; // sink for counting passes and unreachable code
    uint8_t pass;
    bool suppress;       // code after an unconditional transfer, until the next label
    bool lax;            // a compile error was recorded: skip the consistency checks
    int stack_size;      // current tracked depth
    zn_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    byte *code_base;
    bool overflow;
    size_t n_info;
    size_t n_cell;
    size_t code_info_start; // offset of the code info after the prelude
} emit_t;

// Kinds of the operations.
enum { ZN_EMIT_IDOP_LOCAL_FAST = 0, ZN_EMIT_IDOP_LOCAL_DEREF = 1 };
enum { ZN_EMIT_IDOP_GLOBAL_NAME = 0, ZN_EMIT_IDOP_GLOBAL_GLOBAL = 1 };
enum { ZN_EMIT_ATTR_LOAD = 0, ZN_EMIT_ATTR_STORE = 1, ZN_EMIT_ATTR_DELETE = 2 };
enum { ZN_EMIT_SUBSCR_LOAD = 0, ZN_EMIT_SUBSCR_STORE = 1, ZN_EMIT_SUBSCR_DELETE = 2 };
enum { ZN_EMIT_IMPORT_NAME = 0, ZN_EMIT_IMPORT_FROM = 1, ZN_EMIT_IMPORT_STAR = 2 };
enum { ZN_EMIT_SETUP_BLOCK_WITH = 0, ZN_EMIT_SETUP_BLOCK_EXCEPT = 1, ZN_EMIT_SETUP_BLOCK_FINALLY = 2 };
enum { ZN_EMIT_BUILD_TUPLE = 0, ZN_EMIT_BUILD_LIST = 1, ZN_EMIT_BUILD_MAP = 2, ZN_EMIT_BUILD_SET = 3, ZN_EMIT_BUILD_SLICE = 4 };
enum { ZN_EMIT_STAR_FLAG_SINGLE = 0x01, ZN_EMIT_STAR_FLAG_DOUBLE = 0x02 };
enum { ZN_EMIT_YIELD_VALUE = 0, ZN_EMIT_YIELD_FROM = 1 };
enum { ZN_EMIT_STORE_COMP_LIST = 0, ZN_EMIT_STORE_COMP_DICT = 1, ZN_EMIT_STORE_COMP_SET = 2 };

// A for-loop break label: the loop's iterator must be dropped when jumping to it.
#define ZN_EMIT_BREAK_FROM_FOR (0x8000)

// Token kinds the emitter takes for load_const_tok.
#define ZN_EMIT_TOKEN_ELLIPSIS (13)
#define ZN_EMIT_TOKEN_KW_FALSE (14)
#define ZN_EMIT_TOKEN_KW_NONE (15)
#define ZN_EMIT_TOKEN_KW_TRUE (16)

// Management.
emit_t *emit_bc_new(zn_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);
void zn_emit_bc_start_pass(emit_t *emit, uint8_t pass, scope_t *scope);
bool zn_emit_bc_end_pass(emit_t *emit);
void zn_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void zn_emit_bc_set_source_line(emit_t *emit, size_t line);
void zn_emit_bc_label_assign(emit_t *emit, zn_uint_t label);

// Name operations by identifier kind (load, store, delete through one table each).
typedef struct _zn_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, zn_uint_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
} zn_emit_method_table_id_ops_t;
extern const zn_emit_method_table_id_ops_t zn_emit_bc_method_table_load_id_ops;
extern const zn_emit_method_table_id_ops_t zn_emit_bc_method_table_store_id_ops;
extern const zn_emit_method_table_id_ops_t zn_emit_bc_method_table_delete_id_ops;
void zn_emit_common_id_op(emit_t *emit, const zn_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst);

// Operations.
void zn_emit_bc_import(emit_t *emit, qstr qst, int kind);
void zn_emit_bc_load_const_tok(emit_t *emit, int tok);
void zn_emit_bc_load_const_small_int(emit_t *emit, zn_int_t arg);
void zn_emit_bc_load_const_str(emit_t *emit, qstr qst);
void zn_emit_bc_load_const_obj(emit_t *emit, zn_obj_t obj);
void zn_emit_bc_load_null(emit_t *emit);
void zn_emit_bc_load_local(emit_t *emit, qstr qst, zn_uint_t local_num, int kind);
void zn_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void zn_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void zn_emit_bc_load_build_class(emit_t *emit);
void zn_emit_bc_subscr(emit_t *emit, int kind);
void zn_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void zn_emit_bc_store_local(emit_t *emit, qstr qst, zn_uint_t local_num, int kind);
void zn_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void zn_emit_bc_delete_local(emit_t *emit, qstr qst, zn_uint_t local_num, int kind);
void zn_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void zn_emit_bc_dup_top(emit_t *emit);
void zn_emit_bc_dup_top_two(emit_t *emit);
void zn_emit_bc_pop_top(emit_t *emit);
void zn_emit_bc_rot_two(emit_t *emit);
void zn_emit_bc_rot_three(emit_t *emit);
void zn_emit_bc_jump(emit_t *emit, zn_uint_t label);
void zn_emit_bc_pop_jump_if(emit_t *emit, bool cond, zn_uint_t label);
void zn_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, zn_uint_t label);
void zn_emit_bc_unwind_jump(emit_t *emit, zn_uint_t label, zn_uint_t except_depth);
void zn_emit_bc_setup_block(emit_t *emit, zn_uint_t label, int kind);
void zn_emit_bc_with_cleanup(emit_t *emit, zn_uint_t label);
void zn_emit_bc_end_finally(emit_t *emit);
void zn_emit_bc_get_iter(emit_t *emit, bool use_stack);
void zn_emit_bc_for_iter(emit_t *emit, zn_uint_t label);
void zn_emit_bc_for_iter_end(emit_t *emit);
void zn_emit_bc_pop_except_jump(emit_t *emit, zn_uint_t label, bool within_exc_handler);
void zn_emit_bc_unary_op(emit_t *emit, zn_unary_op_t op);
void zn_emit_bc_binary_op(emit_t *emit, zn_binary_op_t op);
void zn_emit_bc_build(emit_t *emit, zn_uint_t n_args, int kind);
void zn_emit_bc_store_map(emit_t *emit);
void zn_emit_bc_store_comp(emit_t *emit, int kind, zn_uint_t collection_stack_index);
void zn_emit_bc_unpack_sequence(emit_t *emit, zn_uint_t n_args);
void zn_emit_bc_unpack_ex(emit_t *emit, zn_uint_t n_left, zn_uint_t n_right);
void zn_emit_bc_make_function(emit_t *emit, scope_t *scope, zn_uint_t n_pos_defaults, zn_uint_t n_kw_defaults);
void zn_emit_bc_make_closure(emit_t *emit, scope_t *scope, zn_uint_t n_closed_over, zn_uint_t n_pos_defaults, zn_uint_t n_kw_defaults);
void zn_emit_bc_call_function(emit_t *emit, zn_uint_t n_positional, zn_uint_t n_keyword, zn_uint_t star_flags);
void zn_emit_bc_call_method(emit_t *emit, zn_uint_t n_positional, zn_uint_t n_keyword, zn_uint_t star_flags);
void zn_emit_bc_return_value(emit_t *emit);
void zn_emit_bc_raise_varargs(emit_t *emit, zn_uint_t n_args);
void zn_emit_bc_yield(emit_t *emit, int kind);
void zn_emit_bc_start_except_handler(emit_t *emit);
void zn_emit_bc_end_except_handler(emit_t *emit);
void zn_emit_bc_async_with_setup_finally(emit_t *emit, zn_uint_t label_no_exc, zn_uint_t label_finally, zn_uint_t label_reraise);

// Writers of the code-block encodings (shared with the tests).
// Signed small-int operand: returns the byte count written into buf (at most 5).
size_t zn_emit_encode_signed_int(zn_int_t value, byte *buf);
