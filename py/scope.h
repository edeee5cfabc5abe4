// Scopes of a compilation: the identifier table of each module, class, function, lambda and
// comprehension body, closing over and local slot numbering.
#pragma once

#include "py/obj.h"
#include "py/emitglue.h"
#include "py/parse.h"

enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,          // used, never assigned here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // assigned in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,          // declared global
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5, // local captured by an inner scope
    ID_INFO_KIND_FREE = 6, // captured from an outer scope
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

typedef struct _id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
} id_info_t;

typedef enum {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

// Kinds from SCOPE_LAMBDA up have local slots.
static inline bool scope_kind_is_function_like(scope_kind_t k) { return k >= SCOPE_LAMBDA; }
static inline bool scope_kind_is_comprehension(scope_kind_t k) { return k >= SCOPE_LIST_COMP && k <= SCOPE_GEN_EXPR; }

typedef struct _scope_t {
    scope_kind_t kind;
    struct _scope_t *parent;
    struct _scope_t *next;
    zn_parse_node_t pn;
    zn_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags; // prelude flags: ZN_SCOPE_FLAG_*
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
} scope_t;

// The only emitter choice: plain bytecode.
#define ZN_EMIT_OPT_NONE (0)

scope_t *scope_new(scope_kind_t kind, zn_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
// The existing entry unchanged, or a new one of that kind (flags 0, slot 0).
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind);
// The entry of the outermost (module) scope, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Makes a name that an enclosing function binds free here, and a cell or free name in between.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Numbers the local slots of a scope once every scope pass is done.
void scope_assign_slots(scope_t *scope);

// For a name that is stored or deleted: find or add it, and make a still-implicit entry assigned
// (module and class bodies) or local (function-like scopes).
id_info_t *zn_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
