// The parser: a lexer's tokens become a compact parse tree for the compiler.
#pragma once

#include "py/obj.h"
#include "py/lexer.h"

struct _zn_lexer_t;

// A parse node is one machine word:
//   0                     no node (an absent optional part)
//   low bit 1             small int, value << 1 | 1 (the small-int object word)
//   low 4 bits 0010       identifier, qstr << 4 | 2
//   low 4 bits 0110       interned string constant, qstr << 4 | 6 (the interned-string object word)
//   low 4 bits 1010       token, kind << 4 | 10
//   low 2 bits 00, not 0  pointer to a zn_parse_node_struct_t
typedef uintptr_t zn_parse_node_t;

#define ZN_PARSE_NODE_NULL (0)
#define ZN_PARSE_NODE_SMALL_INT (0x1)
#define ZN_PARSE_NODE_ID (0x02)
#define ZN_PARSE_NODE_STRING (0x06)
#define ZN_PARSE_NODE_TOKEN (0x0a)

typedef struct _zn_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes; // rule id in bits 0-7, number of children from bit 8
    zn_parse_node_t nodes[];
} zn_parse_node_struct_t;

// Rule ids, numbered as in py/grammar.h: ZN_PN_file_input 0 ... ZN_PN_const_object 58 ...
enum : uint8_t {
#define ZN_GRAMMAR_AND(name, ...) ZN_PN_##name,
#define ZN_GRAMMAR_OR(name, ...) ZN_PN_##name,
#define ZN_GRAMMAR_LIST(name, ...) ZN_PN_##name,
#define ZN_GRAMMAR_NONE(name) ZN_PN_##name,
#include "py/grammar.h"
#undef ZN_GRAMMAR_AND
#undef ZN_GRAMMAR_OR
#undef ZN_GRAMMAR_LIST
#undef ZN_GRAMMAR_NONE
    ZN_PN_NUMBER_OF,
};
static_assert(ZN_PN_yield_expr == 57 && ZN_PN_const_object == 58 && ZN_PN_single_input == 61);
static_assert(ZN_PN_eval_input == 63 && ZN_PN_testlist_comp == 146 && ZN_PN_testlist_comp_3c == 150);
static_assert(ZN_PN_yield_arg_from == 175 && ZN_PN_NUMBER_OF == 176);

static inline bool ZN_PARSE_NODE_IS_NULL(zn_parse_node_t pn) { return pn == ZN_PARSE_NODE_NULL; }
static inline bool ZN_PARSE_NODE_IS_LEAF(zn_parse_node_t pn) { return (pn & 3) != 0; }
static inline bool ZN_PARSE_NODE_IS_STRUCT(zn_parse_node_t pn) { return pn != ZN_PARSE_NODE_NULL && (pn & 3) == 0; }
static inline bool ZN_PARSE_NODE_IS_SMALL_INT(zn_parse_node_t pn) { return (pn & 1) != 0; }
static inline zn_int_t ZN_PARSE_NODE_LEAF_SMALL_INT(zn_parse_node_t pn) { return static_cast<zn_int_t>(pn) >> 1; }
static inline bool ZN_PARSE_NODE_IS_ID(zn_parse_node_t pn) { return (pn & 0x0f) == ZN_PARSE_NODE_ID; }
static inline bool ZN_PARSE_NODE_IS_STRING(zn_parse_node_t pn) { return (pn & 0x0f) == ZN_PARSE_NODE_STRING; }
static inline bool ZN_PARSE_NODE_IS_TOKEN(zn_parse_node_t pn) { return (pn & 0x0f) == ZN_PARSE_NODE_TOKEN; }
static inline bool ZN_PARSE_NODE_IS_TOKEN_KIND(zn_parse_node_t pn, unsigned k) {
    return pn == ((static_cast<uintptr_t>(k) << 4) | ZN_PARSE_NODE_TOKEN);
}
// The qstr of an identifier or string leaf, the kind of a token leaf.
static inline uintptr_t ZN_PARSE_NODE_LEAF_ARG(zn_parse_node_t pn) { return pn >> 4; }
static inline zn_parse_node_t zn_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) { return (arg << 4) | kind; }
static inline zn_parse_node_t zn_parse_node_new_small_int(zn_int_t v) { return (static_cast<uintptr_t>(v) << 1) | 1; }

static inline zn_parse_node_struct_t *ZN_PARSE_NODE_STRUCT(zn_parse_node_t pn) {
    return reinterpret_cast<zn_parse_node_struct_t *>(pn);
}
static inline unsigned ZN_PARSE_NODE_STRUCT_KIND(const zn_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
static inline size_t ZN_PARSE_NODE_STRUCT_NUM_NODES(const zn_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
static inline bool ZN_PARSE_NODE_IS_STRUCT_KIND(zn_parse_node_t pn, unsigned k) {
    return ZN_PARSE_NODE_IS_STRUCT(pn) && ZN_PARSE_NODE_STRUCT_KIND(ZN_PARSE_NODE_STRUCT(pn)) == k;
}

bool zn_parse_node_is_const_false(zn_parse_node_t pn);
bool zn_parse_node_is_const_true(zn_parse_node_t pn);
bool zn_parse_node_is_const(zn_parse_node_t pn);
bool zn_parse_node_get_int_maybe(zn_parse_node_t pn, zn_obj_t *o);
size_t zn_parse_node_extract_list(zn_parse_node_t *pn, size_t pn_kind, zn_parse_node_t **nodes);
zn_obj_t zn_parse_node_convert_to_obj(zn_parse_node_t pn);

typedef enum {
    ZN_PARSE_SINGLE_INPUT = 0,
    ZN_PARSE_FILE_INPUT = 1,
    ZN_PARSE_EVAL_INPUT = 2,
} zn_parse_input_kind_t;

// A chunk of rule nodes: alloc bytes of data; used while it is the current chunk, the link once
// it is closed.
typedef struct _zn_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        struct _zn_parse_chunk_t *next;
    } union_;
    byte data[];
} zn_parse_chunk_t;

typedef struct _zn_parse_tree_t {
    zn_parse_node_t root;
    zn_parse_chunk_t *chunk;
} zn_parse_tree_t;

// Consumes and frees lex (also when it raises SyntaxError, IndentationError or MemoryError).
zn_parse_tree_t zn_parse(struct _zn_lexer_t *lex, zn_parse_input_kind_t input_kind);
void zn_parse_tree_clear(zn_parse_tree_t *tree);
