// The table-driven parser, with the parse-time simplifications and constant folding that run as
// each rule node is built.
//
// One loop interprets the grammar of py/grammar.h with an explicit rule stack and a result stack;
// there is no recursion in C. Rule nodes are carved out of chunks. Errors leave by nlr: the frame
// of zn_parse holds only plain data, and the lexer is freed by a jump callback.
#include "py/parse.h"

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- Rule tables ----

#define ZN_RULE_FLAG_COLLAPSE (0x40)
// An AND rule with this flag gets one extra null child at the end of its node, except when it
// collapses into its single child.
#define ZN_RULE_FLAG_BLANK (0x80)
// Bit 0 of a form says that separators stand between the items. The parse loop picks arguments
// with i & 1 & n, so forms 1 and 3 alternate between arguments 0 and 1 while form 2 stays on
// argument 0.
#define ZN_LIST_SEP (1)
#define ZN_LIST_ONE_OR_MORE (2)
#define ZN_LIST_SEP_TRAILING (3)

namespace {

// Four bits hold the argument count, so an AND or OR rule can have at most 15 arguments; 16 would
// spill into the kind bits.
constexpr uint8_t RULE_ACT_ARG_MASK = 0x0f;
constexpr uint8_t RULE_ACT_KIND_MASK = 0x30;
constexpr uint8_t RULE_ACT_OR = 0x10;
constexpr uint8_t RULE_ACT_AND = 0x20;
constexpr uint8_t RULE_ACT_LIST = 0x30;

// A packed argument has its kind in the top four bits and a token kind or rule id in the rest:
// 0x3005 is an optional rule with id 5.
constexpr uint16_t RULE_ARG_KIND_MASK = 0xf000;
constexpr uint16_t RULE_ARG_ARG_MASK = 0x0fff;
constexpr uint16_t RULE_ARG_TOK = 0x1000;
constexpr uint16_t RULE_ARG_RULE = 0x2000;
constexpr uint16_t RULE_ARG_OPT_RULE = 0x3000;

// Lets the grammar macros turn their variable arguments into a number at compile time; the values
// are ignored.
template <typename... T>
constexpr size_t count_args(T...) {
    return sizeof...(T);
}

// ZN_G_OPT differs from ZN_G_RULE in what a failure means: the AND case of the parse loop stores a
// null child for an optional rule and goes on to the next argument.
#define ZN_G_TOK(t) static_cast<uint16_t>(RULE_ARG_TOK | ZN_TOKEN_##t)
#define ZN_G_RULE(r) static_cast<uint16_t>(RULE_ARG_RULE | ZN_PN_##r)
#define ZN_G_OPT(r) static_cast<uint16_t>(RULE_ARG_OPT_RULE | ZN_PN_##r)

// Bits 0-3 argument count (list form for lists), bits 4-5 kind, 0x40 collapse, 0x80 blank.
constexpr uint8_t rule_act_table[] = {
#define ZN_GRAMMAR_AND(name, flags, ...) static_cast<uint8_t>(RULE_ACT_AND | (flags) | count_args(__VA_ARGS__)),
#define ZN_GRAMMAR_OR(name, ...) static_cast<uint8_t>(RULE_ACT_OR | count_args(__VA_ARGS__)),
#define ZN_GRAMMAR_LIST(name, form, ...) static_cast<uint8_t>(RULE_ACT_LIST | (form)),
#define ZN_GRAMMAR_NONE(name) 0,
#include "py/grammar.h"
#undef ZN_GRAMMAR_AND
#undef ZN_GRAMMAR_OR
#undef ZN_GRAMMAR_LIST
#undef ZN_GRAMMAR_NONE
};

// The arguments of every rule, one after another.
constexpr uint16_t rule_arg_combined_table[] = {
#define ZN_GRAMMAR_AND(name, flags, ...) __VA_ARGS__,
#define ZN_GRAMMAR_OR(name, ...) __VA_ARGS__,
#define ZN_GRAMMAR_LIST(name, form, ...) __VA_ARGS__,
#define ZN_GRAMMAR_NONE(name)
#include "py/grammar.h"
#undef ZN_GRAMMAR_AND
#undef ZN_GRAMMAR_OR
#undef ZN_GRAMMAR_LIST
#undef ZN_GRAMMAR_NONE
};

// The counts are kept apart from rule_act_table because the low bits of a list rule there hold its
// form, not its number of arguments, and the offsets below need the real number.
constexpr uint16_t rule_arg_count[] = {
#define ZN_GRAMMAR_AND(name, flags, ...) count_args(__VA_ARGS__),
#define ZN_GRAMMAR_OR(name, ...) count_args(__VA_ARGS__),
#define ZN_GRAMMAR_LIST(name, form, ...) count_args(__VA_ARGS__),
#define ZN_GRAMMAR_NONE(name) 0,
#include "py/grammar.h"
#undef ZN_GRAMMAR_AND
#undef ZN_GRAMMAR_OR
#undef ZN_GRAMMAR_LIST
#undef ZN_GRAMMAR_NONE
};

#undef ZN_G_TOK
#undef ZN_G_RULE
#undef ZN_G_OPT

// Rule ids index this table directly, so the grammar must expand to one entry for each id, in id
// order. The assertion checks the number of entries, not their order.
static_assert(ZN_ARRAY_SIZE(rule_act_table) == ZN_PN_NUMBER_OF);
// Adding or removing a rule argument changes this total, so the number is updated together with
// the grammar.
static_assert(ZN_ARRAY_SIZE(rule_arg_combined_table) == 452);

// One byte per rule is enough although offsets pass 255, because the ninth bit follows from the
// rule id.
struct rule_arg_offsets_t {
    uint8_t offset[ZN_PN_NUMBER_OF];
};

// The index of each rule's first argument; 0x100 is added back for rules from id 100.
constexpr rule_arg_offsets_t make_rule_arg_offsets() {
    rule_arg_offsets_t t{};
    size_t off = 0;
    for (size_t i = 0; i < ZN_PN_NUMBER_OF; i++) {
        // The cast drops bit 8: an offset of 300 (0x12c) is stored as 0x2c, and get_rule_arg turns
        // it back into 0x12c.
        t.offset[i] = static_cast<uint8_t>(off);
        off += rule_arg_count[i];
    }
    return t;
}
constexpr rule_arg_offsets_t rule_arg_offset_table = make_rule_arg_offsets();

// Every stored offset must come back exactly: rules below 100 start below 0x100, the others at
// or above it.
constexpr bool rule_arg_offsets_fit() {
    size_t off = 0;
    for (size_t i = 0; i < ZN_PN_NUMBER_OF; i++) {
        // The running offset has to cross 0x100 exactly between the starts of rules 99 and 100.
        // When a grammar change moves that point, the limit 100 must change here and in
        // get_rule_arg together. Above 0x1ff a single restored bit would no longer do.
        if ((i < 100 && off > 0xff) || (i >= 100 && (off < 0x100 || off > 0x1ff))) {
            return false;
        }
        off += rule_arg_count[i];
    }
    return true;
}
static_assert(rule_arg_offsets_fit());

// Gives a pointer to the first argument of the rule. It carries no length: the caller takes the
// count, or the form of a list, from rule_act_table.
inline const uint16_t *get_rule_arg(uint8_t rule_id) {
    size_t off = rule_arg_offset_table.offset[rule_id];
    if (rule_id >= 100) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// ---- Parser state ----

typedef struct _rule_stack_t {
    // The line number shares one word with the rule id, so a larger line loses its high bits, and
    // rule ids must stay below 256.
    size_t src_line : (8 * sizeof(size_t) - 8); // 24 bits on the chip
    size_t rule_id : 8;
    // The argument to try next. When a child rule has ended and its parent is popped again,
    // argument arg_i - 1 is the one that has just succeeded or failed.
    size_t arg_i;
} rule_stack_t;

// Children of rules still being matched lie on result_stack in source order until push_result_rule
// gathers them into a node. The rule stack holds the rules waiting for a child to end, with the
// innermost on top.
typedef struct _parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    zn_parse_node_t *result_stack;

    zn_lexer_t *lexer;

    zn_parse_tree_t tree;
    // The chunk being filled. It is not in the list at tree.chunk until it is closed, either by
    // parser_alloc or at the end of zn_parse.
    zn_parse_chunk_t *cur_chunk;

    // Names defined by X = const(value), with their values. fold_const_assignment fills it and
    // push_result_token reads it, so it acts on the text after the definition.
    zn_map_t consts;
} parser_t;

// The jump callback that frees the lexer when a parse is abandoned (and on success).
typedef struct _lexer_jump_callback_t {
    // The handler treats its ctx as the address of this whole struct, so callback must stay the
    // first member.
    nlr_jump_callback_node_t callback;
    zn_lexer_t *lexer;
} lexer_jump_callback_t;

void free_lexer_from_nlr_jump_callback(void *ctx) {
    zn_lexer_free(static_cast<lexer_jump_callback_t *>(ctx)->lexer);
}

// The first sizes are upper limits, which alloc_stack halves when memory is short. Later both
// stacks grow in steps of 16 entries. PARSE_CHUNK_INIT counts bytes, not entries.
constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RULE_STACK_INC = 16;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t RESULT_STACK_INC = 16;
constexpr size_t PARSE_CHUNK_INIT = 16;

// The compile-time constants: modules whose number attributes are folded into the code.
struct const_module_t {
    // Compared with the identifier written in the source; whether the program imported the module
    // plays no part in the fold.
    uint16_t name;
    const zn_obj_module_t *module;
};
const const_module_t const_modules_table[] = {
    {ZN_QSTR_errno, &zn_module_errno},
};

// Carves num_bytes off the current chunk and leaves them uninitialised. Nodes are linked by plain
// addresses, so a chunk that holds nodes must not move. No rounding is done either: callers ask
// for a node header plus whole words, which keeps the following node aligned.
void *parser_alloc(parser_t *parser, size_t num_bytes) {
    zn_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow in place if the heap allows; else close this chunk and start another.
        void *grown = m_realloc_maybe(chunk, sizeof(zn_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown == nullptr) {
            (void)m_realloc_maybe(chunk, sizeof(zn_parse_chunk_t) + chunk->union_.used, false);
            // The closed chunk was trimmed to its used bytes, and alloc records that. used has to
            // be read before next is written, since both are kept in union_.
            chunk->alloc = chunk->union_.used;
            chunk->union_.next = parser->tree.chunk;
            parser->tree.chunk = chunk;
            chunk = nullptr;
        } else {
            // Growth without a move keeps the address, so grown is only tested against null. The
            // full num_bytes is added even when some room was left.
            chunk->alloc += num_bytes;
        }
    }
    if (chunk == nullptr) {
        // A request above 16 bytes gets a chunk of just its own size, and the next request tries
        // to extend that chunk in place.
        size_t alloc = num_bytes > PARSE_CHUNK_INIT ? num_bytes : PARSE_CHUNK_INIT;
        chunk = static_cast<zn_parse_chunk_t *>(m_malloc(sizeof(zn_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

// Must agree with the size asked of parser_alloc when the node was built, or parser_reclaim will
// not recognise the node as the last one.
inline size_t node_struct_size(const zn_parse_node_struct_t *pns) {
    return sizeof(zn_parse_node_struct_t) + ZN_PARSE_NODE_STRUCT_NUM_NODES(pns) * sizeof(zn_parse_node_t);
}

// A rule node that was the last one carved from the current chunk gives its bytes back.
void parser_reclaim(parser_t *parser, zn_parse_node_t pn) {
    // Leaves own no chunk memory, so they are skipped. The caller must be done with the node, as
    // the next parser_alloc may write over its bytes.
    zn_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr || !ZN_PARSE_NODE_IS_STRUCT(pn)) {
        return;
    }
    const zn_parse_node_struct_t *pns = ZN_PARSE_NODE_STRUCT(pn);
    const byte *p = reinterpret_cast<const byte *>(pns);
    size_t size = node_struct_size(pns);
    // The node must end exactly at the used mark. With two 16-byte nodes and used at 32, giving
    // back the second sets used to 16, and then the first can be given back as well. In the
    // opposite order the first would stay.
    if (p >= chunk->data && p + size == chunk->data + chunk->union_.used) {
        chunk->union_.used -= size;
    }
}

// The entry's address is taken after the growth step, because m_renew may hand back a different
// block.
void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
                                     parser->rule_stack_alloc + RULE_STACK_INC);
        parser->rule_stack_alloc += RULE_STACK_INC;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// The child starts at its argument 0 and records the line of the current token, so its node later
// carries the line where the construct begins.
void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    push_rule(parser, parser->lexer->tok_line, static_cast<uint8_t>(arg & RULE_ARG_ARG_MASK), 0);
}

// Popping is both fetch and removal: a rule that has to wait for a child is pushed again by the
// parse loop with its next position.
void pop_rule(parser_t *parser, uint8_t *rule_id, size_t *arg_i, size_t *src_line) {
    parser->rule_stack_top -= 1;
    const rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top];
    *rule_id = static_cast<uint8_t>(rs->rule_id);
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
}

// With n = 0 this is the rule waiting for the one now being built, as the parse loop has already
// popped the latter. The caller must check that more than n rules are stacked.
inline uint8_t peek_rule(parser_t *parser, size_t n) {
    return static_cast<uint8_t>(parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id);
}

void push_result_node(parser_t *parser, zn_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(zn_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                                       parser->result_stack_alloc + RESULT_STACK_INC);
        parser->result_stack_alloc += RESULT_STACK_INC;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

// An empty stack is not checked for; callers pop no more than the current rule's children have
// pushed.
inline zn_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// Position 0 is the newest result. With num_args children on the stack, the leftmost child is at
// num_args - 1 and the rightmost at 0.
inline zn_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

zn_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, zn_obj_t obj) {
    zn_parse_node_struct_t *pn =
        static_cast<zn_parse_node_struct_t *>(parser_alloc(parser, sizeof(zn_parse_node_struct_t) + sizeof(zn_obj_t)));
    pn->source_line = static_cast<uint32_t>(src_line);
    // The kind sits in the low 8 bits and the child count above them, here 1. The single child is
    // a raw object pointer, so code walking the tree must test for this kind before it treats
    // nodes[0] as a node.
    pn->kind_num_nodes = ZN_PN_const_object | (1 << 8);
    pn->nodes[0] = reinterpret_cast<uintptr_t>(obj);
    return reinterpret_cast<zn_parse_node_t>(pn);
}

// A small int as a leaf, anything else in a const_object node.
zn_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, zn_obj_t obj) {
    // A leaf holds the value in the node word itself and takes no chunk memory.
    if (zn_obj_is_small_int(obj)) {
        return zn_parse_node_new_small_int(ZN_OBJ_SMALL_INT_VALUE(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

ZN_NORETURN void raise_syntax_error(zn_lexer_t *lex, const zn_obj_type_t *type, zn_rom_error_text_t msg, size_t line) {
    zn_obj_t exc = zn_obj_new_exception_msg(type, msg);
    // source_name is read before the raise, since unwinding out of zn_parse frees the lexer.
    zn_obj_exception_add_traceback(exc, lex->source_name, line, ZN_QSTR_NULL);
    nlr_raise(exc);
}

// Turns the current token into a node on the result stack. It has to run before zn_lexer_to_next,
// because it reads the text of the token still held by the lexer.
void push_result_token(parser_t *parser, uint8_t rule_id) {
    zn_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    zn_parse_node_t pn;
    switch (lex->tok_kind) {
        case ZN_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            pn = zn_parse_node_new_leaf(ZN_PARSE_NODE_ID, id);
            // Constants replace a name only where it stands as an atom. After X = const(5), X in
            // an expression becomes 5, while the X of obj.X is matched by another rule and stays a
            // name.
            if (rule_id == ZN_PN_atom && parser->consts.used > 0) {
                zn_map_elem_t *elem = zn_map_lookup(&parser->consts, ZN_OBJ_NEW_QSTR(id), ZN_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case ZN_TOKEN_INTEGER: {
            zn_obj_t o = zn_parse_num_integer(text, len, 0, lex);
            pn = make_node_const_object_optimised(parser, lex->tok_line, o);
            break;
        }
        case ZN_TOKEN_FLOAT_OR_IMAG: {
            zn_obj_t o = zn_parse_num_decimal(text, len, true, false, lex);
            // Stored in a const_object node in both cases. get_number later accepts the floats for
            // folding, but not the imaginary values.
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case ZN_TOKEN_STRING: {
            qstr q = ZN_QSTR_NULL;
            // Text of up to 10 bytes is always interned. Longer text uses a qstr only if one
            // exists already; otherwise q is null and a str object goes into a const_object node.
            if (len <= 10) {
                // Short strings are interned; the text must be valid UTF-8 like any str.
                if (!unicode_encoding_check(0, reinterpret_cast<const byte *>(text), len)) {
                    (void)zn_obj_new_str(text, len); // raises
                }
                q = qstr_from_strn(text, len);
            } else {
                q = qstr_find_strn(text, len);
            }
            if (q != ZN_QSTR_NULL) {
                pn = zn_parse_node_new_leaf(ZN_PARSE_NODE_STRING, q);
            } else {
                pn = make_node_const_object(parser, lex->tok_line, zn_obj_new_str(text, len));
            }
            break;
        }
        case ZN_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line, zn_obj_new_bytes(reinterpret_cast<const byte *>(text), len));
            break;
        default:
            // Operators and keyword constants keep their token kind in the leaf, which
            // fold_constants and zn_parse_node_is_const read back.
            pn = zn_parse_node_new_leaf(ZN_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---- Constant folding ----

// The int or float held by a constant node.
bool get_number(zn_parse_node_t pn, zn_obj_t *o) {
    if (ZN_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = ZN_OBJ_NEW_SMALL_INT(ZN_PARSE_NODE_LEAF_SMALL_INT(pn));
        return true;
    }
    if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_const_object)) {
        zn_obj_t v = reinterpret_cast<zn_obj_t>(ZN_PARSE_NODE_STRUCT(pn)->nodes[0]);
        if (zn_obj_is_int(v) || zn_obj_is_float(v)) {
            *o = v;
            return true;
        }
    }
    // True and False are token leaves, not numbers here, so True + 1 is left for run time.
    return false;
}

// Runs the operation under a handler: an exception or a complex result means no folding (the
// expression is compiled and raises at run time instead).
bool binary_op_maybe(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs, zn_obj_t *res) {
    nlr_buf_t nlr;
    // The first return of nlr_push is 0; a raise inside the block comes back here with another
    // value and drops through to the final false. 1 // 0 takes that path.
    if (nlr_push(&nlr) == 0) {
        zn_obj_t tmp = zn_binary_op(op, lhs, rhs);
        nlr_pop();
        // For instance, (-8) ** 0.5 has a complex result, so the expression stays in the tree.
        if (zn_obj_is_type(tmp, &zn_type_complex)) {
            return false;
        }
        *res = tmp;
        return true;
    }
    return false;
}

// Swaps the operands for one node, so the rule leaves a single result just as if its own node had
// been built. The value must have been computed beforehand, as the operands are dropped here.
void replace_with_constant(parser_t *parser, size_t num_args, zn_obj_t value) {
    for (size_t i = 0; i < num_args; i++) {
        (void)pop_result(parser);
    }
    push_result_node(parser, make_node_const_object_optimised(parser, 0, value));
}

// or_test / and_test / not_test_2. Returns true when the rule was replaced.
bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id == ZN_PN_or_test || rule_id == ZN_PN_and_test) {
        bool is_or = rule_id == ZN_PN_or_test;
        size_t n = *num_args;
        // base is the leftmost operand. The survivors are moved down within the stack itself,
        // which works because n_out never runs ahead of k. For 0 or x or 1 or y the 0 is dropped,
        // x is kept, and 1 ends the scan, leaving x or 1.
        zn_parse_node_t *base = &parser->result_stack[parser->result_stack_top - n];
        size_t n_out = 0;
        for (size_t k = 0; k < n; k++) {
            zn_parse_node_t pn = base[k];
            // A true constant settles an or, and a false one an and. Operands to its right would
            // not be evaluated, so they are cut off.
            bool ends = is_or ? zn_parse_node_is_const_true(pn) : zn_parse_node_is_const_false(pn);
            if (ends) {
                base[n_out++] = pn;
                break;
            }
            bool drop = is_or ? zn_parse_node_is_const_false(pn) : zn_parse_node_is_const_true(pn);
            // The last operand stays even when it could be dropped, because it may be the value of
            // the whole expression: in a or 0 the 0 has to remain, and 0 or 0 still needs one
            // result.
            if (drop && k + 1 < n) {
                continue;
            }
            base[n_out++] = pn;
        }
        parser->result_stack_top -= n - n_out;
        *num_args = n_out;
        // With a single operand left, that operand is the result and no node is needed. Otherwise
        // the caller builds the rule with the smaller count.
        return n_out == 1;
    }
    if (rule_id == ZN_PN_not_test_2) {
        zn_parse_node_t pn = peek_result(parser, 0);
        // The result is a token leaf, so an enclosing not, and or or can fold it again.
        if (zn_parse_node_is_const_false(pn)) {
            (void)pop_result(parser);
            push_result_node(parser, zn_parse_node_new_leaf(ZN_PARSE_NODE_TOKEN, ZN_TOKEN_KW_TRUE));
            return true;
        }
        if (zn_parse_node_is_const_true(pn)) {
            (void)pop_result(parser);
            push_result_node(parser, zn_parse_node_new_leaf(ZN_PARSE_NODE_TOKEN, ZN_TOKEN_KW_FALSE));
            return true;
        }
    }
    return false;
}

// Numeric folding. Returns true when the rule was replaced by its value.
bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    zn_obj_t arg0;
    if (rule_id == ZN_PN_expr || rule_id == ZN_PN_xor_expr || rule_id == ZN_PN_and_expr || rule_id == ZN_PN_power) {
        // One operation, left to right over every child.
        zn_binary_op_t op;
        // In these rules the operator is not on the result stack; the rule id alone tells which
        // one it is.
        if (rule_id == ZN_PN_expr) {
            op = ZN_BINARY_OP_OR;
        } else if (rule_id == ZN_PN_xor_expr) {
            op = ZN_BINARY_OP_XOR;
        } else if (rule_id == ZN_PN_and_expr) {
            op = ZN_BINARY_OP_AND;
        } else {
            op = ZN_BINARY_OP_POWER;
        }
        // The leftmost operand lies deepest.
        if (!get_number(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        // For 1 | 2 | 4 arg0 goes from 1 to 3 to 7. Nothing is popped until all operands have been
        // combined, so a false return halfway leaves the children as they were and drops the
        // partial value.
        for (size_t i = num_args - 1; i > 0; i--) {
            zn_obj_t arg1;
            if (!get_number(peek_result(parser, i - 1), &arg1) || !binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == ZN_PN_shift_expr || rule_id == ZN_PN_arith_expr || rule_id == ZN_PN_term) {
        // Operands alternate with operator tokens.
        if (!get_number(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        // 7 - 2 + 1 puts five results on the stack. At i = 4 the token is at 3 and the operand at
        // 2, giving 5; at i = 2 they are at 1 and 0, giving 6. The count is odd, so i ends at 0
        // and does not wrap.
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            zn_parse_node_t tok = peek_result(parser, i - 1);
            zn_obj_t arg1;
            if (!ZN_PARSE_NODE_IS_TOKEN(tok) || !get_number(peek_result(parser, i - 2), &arg1)) {
                return false;
            }
            // Depends on the operator tokens from ZN_TOKEN_OP_DBL_LESS on being declared in the
            // same order as the binary operations from ZN_BINARY_OP_LSHIFT on.
            zn_binary_op_t op = static_cast<zn_binary_op_t>(ZN_PARSE_NODE_LEAF_ARG(tok) - ZN_TOKEN_OP_DBL_LESS + ZN_BINARY_OP_LSHIFT);
            if (!binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == ZN_PN_factor_2) {
        zn_parse_node_t tok = peek_result(parser, 1);
        if (!ZN_PARSE_NODE_IS_TOKEN(tok) || !get_number(peek_result(parser, 0), &arg0)) {
            return false;
        }
        uintptr_t kind = ZN_PARSE_NODE_LEAF_ARG(tok);
        if (kind == ZN_TOKEN_OP_PLUS) {
            arg0 = zn_unary_op(ZN_UNARY_OP_POSITIVE, arg0);
        } else if (kind == ZN_TOKEN_OP_MINUS) {
            arg0 = zn_unary_op(ZN_UNARY_OP_NEGATIVE, arg0);
        } else if (kind == ZN_TOKEN_OP_TILDE && zn_obj_is_int(arg0)) {
            // Reached for ints alone. ~1.5 takes the else branch and stays in the tree, so its
            // error comes at run time.
            arg0 = zn_unary_op(ZN_UNARY_OP_INVERT, arg0);
        } else {
            return false;
        }
    } else {
        return false;
    }
    replace_with_constant(parser, num_args, arg0);
    return true;
}

// X = const(value): records X, and replaces the call by its value (or the whole statement by
// pass when X starts with '_'). Returns true when the statement was replaced.
bool fold_const_assignment(parser_t *parser) {
    // An expr_stmt has two children: the left side at position 1 and what follows it at position
    // 0, which is null for a lone expression. Augmented and chained assignments are left alone.
    zn_parse_node_t pn1 = peek_result(parser, 0);
    if (ZN_PARSE_NODE_IS_NULL(pn1) || ZN_PARSE_NODE_IS_STRUCT_KIND(pn1, ZN_PN_expr_stmt_augassign) ||
        ZN_PARSE_NODE_IS_STRUCT_KIND(pn1, ZN_PN_expr_stmt_assign_list)) {
        return false;
    }
    zn_parse_node_t pn0 = peek_result(parser, 1);
    if (!ZN_PARSE_NODE_IS_ID(pn0)) {
        return false;
    }
    // Points at wherever the value is stored, on the stack or inside the annassign node, so that
    // one write at the end serves both forms. Nothing may be pushed before that write, as growing
    // the stack could move it.
    zn_parse_node_t *value_slot = &parser->result_stack[parser->result_stack_top - 1];
    if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn1, ZN_PN_annassign)) {
        // An annotated assignment: its assigned value.
        value_slot = &ZN_PARSE_NODE_STRUCT(pn1)->nodes[1];
    }
    zn_parse_node_t pn_value = *value_slot;
    if (!ZN_PARSE_NODE_IS_STRUCT_KIND(pn_value, ZN_PN_atom_expr_normal)) {
        return false;
    }
    zn_parse_node_struct_t *pns = ZN_PARSE_NODE_STRUCT(pn_value);
    // Recognises the form const(...) by the bare name const; whether the program binds that name
    // to something else is not looked at.
    if (ZN_PARSE_NODE_STRUCT_NUM_NODES(pns) != 2 || !ZN_PARSE_NODE_IS_ID(pns->nodes[0]) ||
        ZN_PARSE_NODE_LEAF_ARG(pns->nodes[0]) != ZN_QSTR_const ||
        !ZN_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], ZN_PN_trailer_paren)) {
        return false;
    }
    zn_parse_node_t pn_arg = ZN_PARSE_NODE_STRUCT(pns->nodes[1])->nodes[0];
    // Children are built before their parents, so folding has already been done on the argument:
    // const(1 << 3) shows 8 here. An argument such as f() is no constant and raises with the line
    // of the call.
    if (!zn_parse_node_is_const(pn_arg)) {
        raise_syntax_error(parser->lexer, &zn_type_SyntaxError, ZN_ERROR_TEXT("not a constant"), pns->source_line);
    }
    qstr id = ZN_PARSE_NODE_LEAF_ARG(pn0);
    zn_obj_t value = zn_parse_node_convert_to_obj(pn_arg);
    // From now on push_result_token puts the value in place of this name wherever it is an atom.
    // Uses parsed earlier remain ordinary names.
    zn_map_lookup(&parser->consts, ZN_OBJ_NEW_QSTR(id), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;

    if (qstr_str(id)[0] == '_') {
        // A private constant: no global is made.
        (void)pop_result(parser);
        (void)pop_result(parser);
        // One childless node takes the place of the two popped children, which keeps the
        // statement's single result on the stack.
        zn_parse_node_struct_t *pass = static_cast<zn_parse_node_struct_t *>(parser_alloc(parser, sizeof(zn_parse_node_struct_t)));
        pass->source_line = 0;
        pass->kind_num_nodes = ZN_PN_pass_stmt;
        push_result_node(parser, reinterpret_cast<zn_parse_node_t>(pass));
        return true;
    }
    *value_slot = pn_arg;
    // False makes the caller build the expr_stmt as usual, now with the value where the call was:
    // X = const(5) is compiled like X = 5.
    return false;
}

// module.NAME of a compile-time constant module: its int or float value.
bool fold_module_constant(parser_t *parser) {
    zn_parse_node_t pn0 = peek_result(parser, 1);
    zn_parse_node_t pn1 = peek_result(parser, 0);
    // Matches a name followed by a single attribute, as in errno.EIO. Any other trailer leaves the
    // expression unfolded.
    if (!ZN_PARSE_NODE_IS_ID(pn0) || !ZN_PARSE_NODE_IS_STRUCT_KIND(pn1, ZN_PN_trailer_period)) {
        return false;
    }
    qstr q_base = ZN_PARSE_NODE_LEAF_ARG(pn0);
    for (const const_module_t &m : const_modules_table) {
        if (m.name != q_base) {
            continue;
        }
        qstr q_attr = ZN_PARSE_NODE_LEAF_ARG(ZN_PARSE_NODE_STRUCT(pn1)->nodes[0]);
        zn_map_elem_t *elem = zn_map_lookup(&m.module->globals->map, ZN_OBJ_NEW_QSTR(q_attr), ZN_MAP_LOOKUP);
        // An unknown attribute is not an error at this point; the lookup is left to run time.
        if (elem == nullptr) {
            return false;
        }
        zn_obj_t v = elem->value;
        if ((zn_obj_is_int(v) || zn_obj_is_float(v)) && !zn_obj_is_type(v, &zn_type_bound_meth)) {
            replace_with_constant(parser, 2, v);
            return true;
        }
        return false;
    }
    return false;
}

// Replaces the given constant nodes (the top n results) by one const_object node holding a
// tuple. Returns false, changing nothing, unless every element is a constant.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    // All elements are tested before the first pop, which is what lets a false return leave the
    // stack unchanged.
    for (size_t i = 0; i < num_args; i++) {
        if (!zn_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    zn_obj_tuple_t *tuple = static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(zn_obj_new_tuple(num_args, nullptr)));
    for (size_t i = num_args; i > 0; i--) {
        // Going from last to first puts the items in source order, and it also lets the nodes at
        // the end of the chunk be given back one after another. The object must be taken out of
        // the node before the node is given back.
        zn_parse_node_t pn = pop_result(parser);
        tuple->items[i - 1] = zn_parse_node_convert_to_obj(pn);
        parser_reclaim(parser, pn);
    }
    push_result_node(parser, make_node_const_object(parser, src_line, ZN_OBJ_FROM_PTR(tuple)));
    return true;
}

// (a,) and (a, b, ...) with a testlist_comp node as the parenthesis' child.
bool build_tuple_from_testlist_comp(parser_t *parser, size_t src_line) {
    zn_parse_node_t pn = peek_result(parser, 0);
    zn_parse_node_struct_t *pns = ZN_PARSE_NODE_STRUCT(pn);
    size_t n = ZN_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; i++) {
        if (!zn_parse_node_is_const(pns->nodes[i])) {
            return false;
        }
    }
    (void)pop_result(parser);
    // The parent was carved after its elements, so it has to be given back first for theirs to
    // become the last in the chunk. Its nodes array is still read below; that works because
    // pushing results takes nothing from the chunk.
    parser_reclaim(parser, pn);
    for (size_t i = 0; i < n; i++) {
        push_result_node(parser, pns->nodes[i]);
    }
    // The elements were tested above, so this call does build the tuple.
    return build_tuple_from_stack(parser, src_line, n);
}

// Makes the result for a matched rule out of its num_args children on the result stack. The
// simplifications come first, and each that returns early has already left one result in place of
// the children. If none applies, a node is allocated and filled.
void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    // Parentheses around a single expression vanish.
    if (rule_id == ZN_PN_atom_paren) {
        zn_parse_node_t pn = peek_result(parser, 0);
        if (ZN_PARSE_NODE_IS_NULL(pn)) {
            // () : the empty tuple, kept as an atom_paren node.
        } else if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_testlist_comp)) {
            // A tuple display: an all-constant one becomes one constant.
            if (build_tuple_from_testlist_comp(parser, src_line)) {
                return;
            }
        } else {
            return;
        }
    } else if (rule_id == ZN_PN_testlist_comp) {
        zn_parse_node_t pn = peek_result(parser, 0);
        if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_testlist_comp_3b)) {
            // One item and a trailing comma.
            (void)pop_result(parser);
            // For (a,) the stack holds a and the 3b node, which merely marks the comma. Once it is
            // gone, testlist_comp has a as its one child.
            num_args -= 1;
        } else if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_testlist_comp_3c)) {
            // Several items: the 3c node (pushed twice) becomes this node.
            (void)pop_result(parser);
            zn_parse_node_struct_t *pns = ZN_PARSE_NODE_STRUCT(peek_result(parser, 0));
            // For (a, b, c) the 3c node already holds all three items. One of its two copies was
            // popped; the other changes its kind byte and keeps its child count.
            pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | ZN_PN_testlist_comp;
            return;
        }
    } else if (rule_id == ZN_PN_testlist_comp_3c) {
        // The first item lies below the rest.
        num_args += 1;
    }

    // num_args goes in by address, as operands may be dropped even when the rule is not replaced.
    // The folds and the node built below then work with the reduced count.
    if (fold_logical_constants(parser, rule_id, &num_args)) {
        return;
    }
    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }
    if (rule_id == ZN_PN_expr_stmt && fold_const_assignment(parser)) {
        return;
    }
    if (rule_id == ZN_PN_atom_expr_normal && fold_module_constant(parser)) {
        return;
    }

    // Constant tuples.
    if (rule_id == ZN_PN_testlist_comp_3c) {
        // While the 3c of (1, 2, 3) is being built, these three rules are waiting in this order.
        // Dropping the first two hands the tuple straight to atom_paren, which passes it on as a
        // single expression. Within brackets the third rule is a different one, so the items of a
        // list display are not merged into a tuple.
        if (parser->rule_stack_top >= 3 && peek_rule(parser, 0) == ZN_PN_testlist_comp_3b &&
            peek_rule(parser, 1) == ZN_PN_testlist_comp && peek_rule(parser, 2) == ZN_PN_atom_paren &&
            build_tuple_from_stack(parser, src_line, num_args)) {
            // The pending testlist_comp_3b and testlist_comp rules are done with.
            parser->rule_stack_top -= 2;
            return;
        }
    } else if (rule_id == ZN_PN_testlist_star_expr || rule_id == ZN_PN_testlist || rule_id == ZN_PN_subscriptlist) {
        // Covers tuples without parentheses, such as x = 1, 2, 3 and keys such as d[1, 2].
        if (build_tuple_from_stack(parser, src_line, num_args)) {
            return;
        }
    }

    zn_parse_node_struct_t *pn = static_cast<zn_parse_node_struct_t *>(
        parser_alloc(parser, sizeof(zn_parse_node_struct_t) + sizeof(zn_parse_node_t) * num_args));
    pn->source_line = static_cast<uint32_t>(src_line);
    pn->kind_num_nodes = static_cast<uint32_t>(rule_id | (num_args << 8));
    // The last child is popped first, so filling from the end keeps the children in source order.
    for (size_t i = num_args; i > 0; i--) {
        pn->nodes[i - 1] = pop_result(parser);
    }
    if (rule_id == ZN_PN_testlist_comp_3c) {
        // In place of the item it took.
        push_result_node(parser, reinterpret_cast<zn_parse_node_t>(pn));
    }
    push_result_node(parser, reinterpret_cast<zn_parse_node_t>(pn));
}

// Settles for a smaller stack when memory is short: from 64 it tries 32, 16, 8, 4 and 2 entries
// before giving up with null. The size reached is written back, since the growth code and the
// final m_del depend on it.
template <typename T>
T *alloc_stack(size_t *alloc) {
    size_t n = *alloc;
    T *p = m_new_maybe(T, n);
    while (p == nullptr && n / 2 > 1) {
        n /= 2;
        p = m_new_maybe(T, n);
    }
    *alloc = n;
    return p;
}

} // namespace

// ---- Node queries ----

bool zn_parse_node_is_const(zn_parse_node_t pn) {
    if (ZN_PARSE_NODE_IS_SMALL_INT(pn) || ZN_PARSE_NODE_IS_STRING(pn)) {
        return true;
    }
    if (ZN_PARSE_NODE_IS_TOKEN(pn)) {
        // Operator tokens are leaves too, so the keyword constants and the ellipsis have to be
        // picked out by kind.
        uintptr_t k = ZN_PARSE_NODE_LEAF_ARG(pn);
        return k == ZN_TOKEN_ELLIPSIS || k == ZN_TOKEN_KW_FALSE || k == ZN_TOKEN_KW_NONE || k == ZN_TOKEN_KW_TRUE;
    }
    if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_const_object)) {
        return true;
    }
    // push_result_rule leaves an atom_paren node for () and for tuples with an element that is not
    // constant. A null child tells that this is the empty tuple.
    if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_atom_paren)) {
        return ZN_PARSE_NODE_IS_NULL(ZN_PARSE_NODE_STRUCT(pn)->nodes[0]);
    }
    return false;
}

// Requires a node for which zn_parse_node_is_const holds. The fallbacks depend on it: a token
// other than None, True and False is taken as the ellipsis, and whatever remains at the end as the
// empty tuple.
zn_obj_t zn_parse_node_convert_to_obj(zn_parse_node_t pn) {
    if (ZN_PARSE_NODE_IS_SMALL_INT(pn)) {
        return ZN_OBJ_NEW_SMALL_INT(ZN_PARSE_NODE_LEAF_SMALL_INT(pn));
    }
    if (ZN_PARSE_NODE_IS_STRING(pn)) {
        return ZN_OBJ_NEW_QSTR(ZN_PARSE_NODE_LEAF_ARG(pn));
    }
    if (ZN_PARSE_NODE_IS_TOKEN(pn)) {
        switch (ZN_PARSE_NODE_LEAF_ARG(pn)) {
            case ZN_TOKEN_KW_NONE:
                return zn_const_none;
            case ZN_TOKEN_KW_TRUE:
                return zn_const_true;
            case ZN_TOKEN_KW_FALSE:
                return zn_const_false;
            default:
                return zn_const_ellipsis;
        }
    }
    if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_const_object)) {
        return reinterpret_cast<zn_obj_t>(ZN_PARSE_NODE_STRUCT(pn)->nodes[0]);
    }
    // atom_paren with no child.
    return zn_const_empty_tuple;
}

// Works out the truth value of a constant node. The return value says whether it is known; for a
// node that is not constant *value stays unset. None and False are the tokens that count as false.
static bool parse_node_truth(zn_parse_node_t pn, bool *value) {
    if (!zn_parse_node_is_const(pn)) {
        return false;
    }
    if (ZN_PARSE_NODE_IS_SMALL_INT(pn)) {
        *value = ZN_PARSE_NODE_LEAF_SMALL_INT(pn) != 0;
    } else if (ZN_PARSE_NODE_IS_STRING(pn)) {
        *value = qstr_len(ZN_PARSE_NODE_LEAF_ARG(pn)) != 0;
    } else if (ZN_PARSE_NODE_IS_TOKEN(pn)) {
        uintptr_t k = ZN_PARSE_NODE_LEAF_ARG(pn);
        *value = k == ZN_TOKEN_KW_TRUE || k == ZN_TOKEN_ELLIPSIS;
    } else if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_atom_paren)) {
        *value = false;
    } else {
        *value = zn_obj_is_true(zn_parse_node_convert_to_obj(pn));
    }
    return true;
}

// Not the opposite of zn_parse_node_is_const_true: for a name such as x both return false.
bool zn_parse_node_is_const_false(zn_parse_node_t pn) {
    bool v;
    return parse_node_truth(pn, &v) && !v;
}

bool zn_parse_node_is_const_true(zn_parse_node_t pn) {
    bool v;
    return parse_node_truth(pn, &v) && v;
}

// Unlike get_number this refuses floats, so 2.0 gives false and leaves *o as it was.
bool zn_parse_node_get_int_maybe(zn_parse_node_t pn, zn_obj_t *o) {
    if (ZN_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = ZN_OBJ_NEW_SMALL_INT(ZN_PARSE_NODE_LEAF_SMALL_INT(pn));
        return true;
    }
    if (ZN_PARSE_NODE_IS_STRUCT_KIND(pn, ZN_PN_const_object)) {
        zn_obj_t v = reinterpret_cast<zn_obj_t>(ZN_PARSE_NODE_STRUCT(pn)->nodes[0]);
        if (zn_obj_is_int(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// Presents a null, a single item or a list node as an array with a count, without copying. The
// parser does not wrap a lone item in a list, hence the cases that return 1. There *nodes is the
// caller's own pn, so that variable must outlive the array.
size_t zn_parse_node_extract_list(zn_parse_node_t *pn, size_t pn_kind, zn_parse_node_t **nodes) {
    if (ZN_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (ZN_PARSE_NODE_IS_LEAF(*pn)) {
        *nodes = pn;
        return 1;
    }
    zn_parse_node_struct_t *pns = ZN_PARSE_NODE_STRUCT(*pn);
    // A node of another kind is itself the one item, not the list.
    if (ZN_PARSE_NODE_STRUCT_KIND(pns) != pn_kind) {
        *nodes = pn;
        return 1;
    }
    *nodes = pns->nodes;
    return ZN_PARSE_NODE_STRUCT_NUM_NODES(pns);
}

// ---- The parse loop ----

zn_parse_tree_t zn_parse(zn_lexer_t *lex, zn_parse_input_kind_t input_kind) {
    // The lexer is freed however the parse ends.
    lexer_jump_callback_t lexer_cb;
    // The callback is registered before anything is allocated, so a memory error while setting up
    // the stacks frees the lexer too. Its record lives in this frame and must be popped before a
    // normal return.
    lexer_cb.lexer = lex;
    nlr_push_jump_callback(&lexer_cb.callback, free_lexer_from_nlr_jump_callback);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack_top = 0;
    parser.rule_stack = alloc_stack<rule_stack_t>(&parser.rule_stack_alloc);
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack_top = 0;
    parser.result_stack = alloc_stack<zn_parse_node_t>(&parser.result_stack_alloc);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        zn_raise_msg(&zn_type_MemoryError, ZN_ERROR_TEXT("Unable to init parser"));
    }
    parser.lexer = lex;
    parser.tree.root = ZN_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    zn_map_init(&parser.consts, 0);

    uint8_t top_level_rule;
    switch (input_kind) {
        case ZN_PARSE_SINGLE_INPUT:
            top_level_rule = ZN_PN_single_input;
            break;
        case ZN_PARSE_EVAL_INPUT:
            top_level_rule = ZN_PN_eval_input;
            break;
        default:
            top_level_rule = ZN_PN_file_input;
            break;
    }
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    // Set when the rule that has just ended failed to match. The rule popped next is the one that
    // was waiting for it, and reads the flag to decide between going on, failing itself and
    // raising.
    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        uint8_t rule_id;
        size_t i;
        size_t rule_src_line;
        // A popped rule runs as far as it can. It then either pushes itself with its next position
        // and the child above it, or ends by leaving a result or setting backtrack.
        pop_rule(&parser, &rule_id, &i, &rule_src_line);
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *arg = get_rule_arg(rule_id);
        // For a list rule this is its form, not a count.
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                // A position above 0 means that the rule was resumed after trying alternative i -
                // 1.
                if (i > 0 && !backtrack) {
                    // The alternative tried last succeeded.
                    break;
                }
                backtrack = false;
                bool done = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            zn_lexer_to_next(lex);
                            done = true;
                            break;
                        }
                    } else {
                        // The last alternative needs no way back to this rule, as its success or
                        // failure is also that of the rule. Leaving the rule off keeps the stack
                        // shorter.
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg[i]);
                        done = true;
                        break;
                    }
                }
                if (!done) {
                    // No token was consumed here, so the waiting rule may still try something
                    // else.
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                // Position i is at least 1 here: a waiting rule was pushed with i + 1, and
                // backtrack is clear whenever a child is pushed.
                if (backtrack) {
                    // Argument i - 1 failed.
                    if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        // The null keeps the later children at their fixed places in the node.
                        push_result_node(&parser, ZN_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i == 1) {
                        // Nothing consumed yet: this rule fails too.
                        break;
                    } else {
                        // The rule is past its first argument, and the lexer cannot return to
                        // tokens already consumed, so there is no other way to match.
                        goto syntax_error;
                    }
                }
                bool pushed = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        uint16_t tok_kind = arg[i] & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind == tok_kind) {
                            // Other tokens leave no result, since the rule id already implies
                            // them. The counting loop below makes the same distinction, and the
                            // two must agree.
                            if (tok_kind == ZN_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            zn_lexer_to_next(lex);
                        } else if (i > 0) {
                            goto syntax_error;
                        } else {
                            backtrack = true;
                            pushed = true; // nothing to build
                            break;
                        }
                    } else {
                        // The rule goes below its child, so that it is popped again once the child
                        // has ended.
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg[i]);
                        pushed = true;
                        break;
                    }
                }
                if (pushed) {
                    break;
                }

                // Every argument matched: build the result.
                if (rule_id == ZN_PN_expr_stmt && input_kind != ZN_PARSE_SINGLE_INPUT) {
                    // A lone constant (a doc string) generates no code.
                    zn_parse_node_t p0 = peek_result(&parser, 1);
                    if (ZN_PARSE_NODE_IS_NULL(peek_result(&parser, 0)) &&
                        ((ZN_PARSE_NODE_IS_LEAF(p0) && !ZN_PARSE_NODE_IS_ID(p0)) ||
                         ZN_PARSE_NODE_IS_STRUCT_KIND(p0, ZN_PN_const_object))) {
                        (void)pop_result(&parser);
                        (void)pop_result(&parser);
                        // The two children are replaced by a pass statement, so the enclosing
                        // block still finds one result for this statement.
                        push_result_rule(&parser, rule_src_line, ZN_PN_pass_stmt, 0);
                        break;
                    }
                }

                // Walks the arguments from last to first in step with the result stack, skipping
                // the tokens that left no result. The arguments keyword, name, rule thus give two
                // entries.
                size_t num_entries = 0;
                size_t num_not_nil = 0;
                for (size_t x = n; x > 0;) {
                    --x;
                    uint16_t a = arg[x];
                    if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK && (a & RULE_ARG_ARG_MASK) != ZN_TOKEN_NAME) {
                        continue;
                    }
                    if (!ZN_PARSE_NODE_IS_NULL(peek_result(&parser, num_entries))) {
                        num_not_nil += 1;
                    }
                    num_entries += 1;
                }
                // A lone child stands for the whole rule, so a plain x rises through such rules
                // without a node for each level. All entries are still popped, as the nulls beside
                // it must go too.
                if (num_not_nil == 1 && (act & ZN_RULE_FLAG_COLLAPSE)) {
                    zn_parse_node_t pn = ZN_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_entries; ++x) {
                        zn_parse_node_t pn2 = pop_result(&parser);
                        if (!ZN_PARSE_NODE_IS_NULL(pn2)) {
                            pn = pn2;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    if (act & ZN_RULE_FLAG_BLANK) {
                        // The blank is counted as a child, so the node gets a slot for it.
                        push_result_node(&parser, ZN_PARSE_NODE_NULL);
                        num_entries += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_entries);
                }
                break;
            }

            default: {
                // A list. n is its form; i counts items and separators alternately.
                bool had_trailing_sep = false;
                bool pushed = false;
                if (!backtrack) {
                    for (;;) {
                        // Even positions are items, and for forms 1 and 3 odd positions are
                        // separators.
                        uint16_t a = arg[i & 1 & n];
                        if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                            if (lex->tok_kind == (a & RULE_ARG_ARG_MASK)) {
                                if ((i & 1 & n) == 0) {
                                    push_result_token(&parser, rule_id);
                                }
                                zn_lexer_to_next(lex);
                                i += 1;
                            } else {
                                // Counting the element that failed puts i where a failed child
                                // rule would have left it, so the code below handles both.
                                i += 1;
                                break; // failed, as below
                            }
                        } else {
                            // Elements that are rules leave the loop; the list goes on at i + 1
                            // when it is popped again.
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                            push_rule_from_arg(&parser, a);
                            pushed = true;
                            break;
                        }
                    }
                    if (pushed) {
                        break;
                    }
                }
                // Element i - 1 failed.
                backtrack = false;
                if (i == 1) {
                    // Not even one item: the list fails.
                    backtrack = true;
                    break;
                }
                // An odd i means that element i - 1, at an even position, is an item that failed
                // after its separator was consumed. Form 2 has no separators, so there a failed
                // item simply ends the list.
                if (n != ZN_LIST_ONE_OR_MORE && (i & 1) == 1) {
                    // An item after a separator failed.
                    if (n == ZN_LIST_SEP_TRAILING) {
                        had_trailing_sep = true;
                    } else {
                        goto syntax_error;
                    }
                }
                // Elements 0 to i - 2 matched. For a, b the missing second comma leaves i = 4, so
                // num is 3 and becomes 2 below. For a, b, in form 3 the failed item leaves i = 5,
                // so num is 4 and again becomes 2.
                size_t num = i - 1;
                if ((n & 1) && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    // Token separators were not kept.
                    num = (num + 1) / 2;
                }
                // One item without a trailing separator stays on the stack as it is. A trailing
                // separator forces a list node, which keeps a, apart from a.
                if (num > 1 || had_trailing_sep) {
                    push_result_rule(&parser, rule_src_line, rule_id, num);
                }
                break;
            }
        }
    }

    // The values are already in the nodes that used them, so the table is no longer needed.
    zn_map_deinit(&parser.consts);

    if (parser.cur_chunk != nullptr) {
        zn_parse_chunk_t *chunk = parser.cur_chunk;
        (void)m_realloc_maybe(chunk, sizeof(zn_parse_chunk_t) + chunk->union_.used, false);
        // Closes the last chunk as parser_alloc does, so that zn_parse_tree_clear can reach it
        // through tree.chunk.
        chunk->alloc = chunk->union_.used;
        chunk->union_.next = parser.tree.chunk;
        parser.tree.chunk = chunk;
        parser.cur_chunk = nullptr;
    }

    // Fails when the top rule did not match, when input remains after it, or when the stack does
    // not hold exactly the root.
    if (backtrack || lex->tok_kind != ZN_TOKEN_END || parser.result_stack_top != 1) {
        goto syntax_error;
    }
    parser.tree.root = pop_result(&parser);

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(zn_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    // Frees the lexer.
    nlr_pop_jump_callback(true);
    return parser.tree;

syntax_error : {
    const zn_obj_type_t *type = &zn_type_SyntaxError;
    zn_rom_error_text_t msg;
    // The token at which matching stopped selects the error: the lexer reports bad indentation and
    // broken f-strings as token kinds of their own, and the parser turns them into messages here.
    if (lex->tok_kind == ZN_TOKEN_INDENT) {
        type = &zn_type_IndentationError;
        msg = ZN_ERROR_TEXT("unexpected indent");
    } else if (lex->tok_kind == ZN_TOKEN_DEDENT_MISMATCH) {
        type = &zn_type_IndentationError;
        msg = ZN_ERROR_TEXT("unindent doesn't match any outer indent level");
    } else if (lex->tok_kind == ZN_TOKEN_MALFORMED_FSTRING) {
        msg = ZN_ERROR_TEXT("malformed f-string");
    } else {
        msg = ZN_ERROR_TEXT("invalid syntax");
    }
    raise_syntax_error(lex, type, msg, lex->tok_line);
}
}

void zn_parse_tree_clear(zn_parse_tree_t *tree) {
    zn_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // The link is read before the chunk that holds it is freed.
        zn_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    // A second call then finds nothing to free. root is left as it was and must not be followed
    // any more, since its nodes lay in the freed chunks.
    tree->chunk = nullptr;
}
