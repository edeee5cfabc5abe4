// Shared set-up of the lexer and parser tests (see parse_support.h).
#include "parse_support.h"

#include <stdio.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

namespace parse_test {

// Runs the lexer or parser on a source string and turns the outcome into text that a test can
// compare, or hands back the raised exception. The entry points push an nlr handler, call a body
// function that fills a string owned by the caller, and regain control through the handler if
// something raises. Trees are written by node_text, which passes constants to obj_text. The
// interpreter's heap is this static area, so SetUp must have run before any of these calls.
alignas(16) static char heap_area[1024 * 1024];

// The order matters: the stack top is recorded before a limit is set against it, and the heap must
// exist before zn_init, which may allocate from it.
void Interp::SetUp() {
    zn_stack_ctrl_init();
    zn_stack_set_limit(256 * 1024);
    gc_init(heap_area, heap_area + sizeof(heap_area));
    zn_init();
}

// Undoes SetUp in reverse, because the interpreter must shut down while its heap is still usable.
void Interp::TearDown() {
    zn_deinit();
    gc_deinit();
}

// Indexed directly by token kind, so the entries must stay in the order of the lexer's
// enumeration.
static const char *const token_names[] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE", "INDENT", "DEDENT",
    "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "ELLIPSIS",
    "KW_FALSE", "KW_NONE", "KW_TRUE", "KW___DEBUG__", "KW_AND", "KW_AS", "KW_ASSERT", "KW_ASYNC", "KW_AWAIT",
    "KW_BREAK", "KW_CLASS", "KW_CONTINUE", "KW_DEF", "KW_DEL", "KW_ELIF", "KW_ELSE", "KW_EXCEPT", "KW_FINALLY",
    "KW_FOR", "KW_FROM", "KW_GLOBAL", "KW_IF", "KW_IMPORT", "KW_IN", "KW_IS", "KW_LAMBDA", "KW_NONLOCAL", "KW_NOT",
    "KW_OR", "KW_PASS", "KW_RAISE", "KW_RETURN", "KW_TRY", "KW_WHILE", "KW_WITH", "KW_YIELD",
    "OP_ASSIGN", "OP_TILDE", "OP_LESS", "OP_MORE", "OP_DBL_EQUAL", "OP_LESS_EQUAL", "OP_MORE_EQUAL", "OP_NOT_EQUAL",
    "OP_PIPE", "OP_CARET", "OP_AMPERSAND", "OP_DBL_LESS", "OP_DBL_MORE", "OP_PLUS", "OP_MINUS", "OP_STAR", "OP_AT",
    "OP_DBL_SLASH", "OP_SLASH", "OP_PERCENT", "OP_DBL_STAR",
    "DEL_PIPE_EQUAL", "DEL_CARET_EQUAL", "DEL_AMPERSAND_EQUAL", "DEL_DBL_LESS_EQUAL", "DEL_DBL_MORE_EQUAL",
    "DEL_PLUS_EQUAL", "DEL_MINUS_EQUAL", "DEL_STAR_EQUAL", "DEL_AT_EQUAL", "DEL_DBL_SLASH_EQUAL", "DEL_SLASH_EQUAL",
    "DEL_PERCENT_EQUAL", "DEL_DBL_STAR_EQUAL", "DEL_PAREN_OPEN", "DEL_PAREN_CLOSE", "DEL_BRACKET_OPEN",
    "DEL_BRACKET_CLOSE", "DEL_BRACE_OPEN", "DEL_BRACE_CLOSE", "DEL_COMMA", "DEL_COLON", "DEL_PERIOD",
    "DEL_SEMICOLON", "DEL_EQUAL", "DEL_MINUS_MORE",
};
// Catches a token kind added or removed without its name here, but not two names in swapped order.
static_assert(sizeof(token_names) / sizeof(token_names[0]) == ZN_TOKEN_NUMBER_OF);

// The grammar header is included with each of its macros reduced to the rule's name as a string,
// so the names follow the header's order without a second list to maintain.
static const char *const rule_names[] = {
#define ZN_GRAMMAR_AND(name, ...) #name,
#define ZN_GRAMMAR_OR(name, ...) #name,
#define ZN_GRAMMAR_LIST(name, ...) #name,
#define ZN_GRAMMAR_NONE(name) #name,
#include "py/grammar.h"
#undef ZN_GRAMMAR_AND
#undef ZN_GRAMMAR_OR
#undef ZN_GRAMMAR_LIST
#undef ZN_GRAMMAR_NONE
};

const char *token_name(unsigned kind) { return kind < ZN_TOKEN_NUMBER_OF ? token_names[kind] : "?"; }
const char *rule_name(unsigned rule_id) { return rule_id < ZN_PN_NUMBER_OF ? rule_names[rule_id] : "?"; }

// Backslash is escaped too, as \x5c, so a literal backslash in the text cannot be confused with an
// escape written here.
static void add_escaped(std::string &out, const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        // Where char is signed, a byte such as 0xc3 would otherwise be negative, fail the range
        // test for the wrong reason and print as \xffffffc3.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
}

// Shared by exception_text and obj_text. Each clears it before printing and copies it straight
// afterwards, so neither may print through it while the other is still collecting.
static std::string g_out;
static void capture_strn(void *, const char *s, size_t n) { g_out.append(s, n); }
static const zn_print_t capture = {nullptr, capture_strn};

std::string exception_text(zn_obj_t exc) {
    if (exc == ZN_OBJ_NULL) {
        return "<nothing raised>";
    }
    g_out.clear();
    zn_printf(&capture, "%q: ", zn_obj_get_type(exc)->name);
    zn_obj_print_helper(&capture, exc, PRINT_STR);
    size_t n = 0;
    size_t *values = nullptr;
    // The traceback is a flat array with three values per entry, and n counts values, not entries.
    // Only the first entry is used: values[0] is the source name and values[1] the line. The name
    // is printed only when it differs from the one the lexers here are given.
    zn_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        zn_printf(&capture, " @%u", static_cast<unsigned>(values[1]));
        if (values[0] != ZN_QSTR__lt_string_gt_) {
            zn_printf(&capture, " in %q", static_cast<qstr>(values[0]));
        }
    }
    return g_out;
}

// Holds borrowed pointers. Because out belongs to the caller, tokens written before a raise
// survive the jump out of lex_body.
struct lex_ctx {
    const std::string *src;
    bool positions;
    std::string *out;
};

static void lex_body(lex_ctx *c) {
    zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, c->src->data(), c->src->size(), 0);
    // The bound stops a lexer that never reaches END from hanging the test; the text then simply
    // lacks its END.
    for (int guard = 0; guard < 10000; guard++) {
        if (!c->out->empty()) {
            *c->out += ' ';
        }
        *c->out += token_name(lex->tok_kind);
        switch (lex->tok_kind) {
            case ZN_TOKEN_NAME:
            case ZN_TOKEN_INTEGER:
            case ZN_TOKEN_FLOAT_OR_IMAG:
            case ZN_TOKEN_STRING:
            case ZN_TOKEN_BYTES:
                *c->out += '(';
                // Uses the stored length rather than a terminator, so NUL bytes inside a literal
                // show up as \x00.
                add_escaped(*c->out, lex->vstr.buf, lex->vstr.len);
                *c->out += ')';
                break;
            default:
                break;
        }
        if (c->positions) {
            char buf[32];
            snprintf(buf, sizeof(buf), "@%u:%u", static_cast<unsigned>(lex->tok_line), static_cast<unsigned>(lex->tok_column));
            *c->out += buf;
        }
        if (lex->tok_kind == ZN_TOKEN_END) {
            break;
        }
        zn_lexer_to_next(lex);
    }
    zn_lexer_free(lex);
}

std::string lex_all(const std::string &src, bool positions) {
    std::string out;
    lex_ctx c{&src, positions, &out};
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set and comes back non-zero after a raise, so the pop
    // belongs only to the normal path.
    if (nlr_push(&nlr) == 0) {
        lex_body(&c);
        nlr_pop();
        return out;
    }
    return out + " raised " + exception_text(static_cast<zn_obj_t>(nlr.ret_val));
}

static void obj_text(std::string &out, zn_obj_t o) {
    if (zn_obj_is_small_int(o)) {
        out += std::to_string(ZN_OBJ_SMALL_INT_VALUE(o));
    } else if (zn_obj_is_qstr(o)) {
        size_t len;
        const byte *d = qstr_data(ZN_OBJ_QSTR_VALUE(o), &len);
        out += '\'';
        add_escaped(out, reinterpret_cast<const char *>(d), len);
        out += '\'';
    } else if (o == zn_const_none) {
        out += "None";
    } else if (o == zn_const_true) {
        out += "True";
    } else if (o == zn_const_false) {
        out += "False";
    } else if (o == zn_const_ellipsis) {
        out += "Ellipsis";
    } else if (zn_obj_is_float(o)) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%g", static_cast<double>(zn_obj_float_get(o)));
        out += buf;
        // %g prints 3.0 as 3, so .0 is added to tell it from an integer. A point, an exponent, nan
        // or inf prevents that. The search starts at this number's own first character; otherwise
        // the point of 2.5 in (2.5, 3.0) would suppress the suffix.
        if (out.find_first_of(".en", out.size() - strlen(buf)) == std::string::npos) {
            out += ".0";
        }
    } else if (zn_obj_is_type(o, &zn_type_str) || zn_obj_is_type(o, &zn_type_bytes)) {
        const zn_obj_str_t *s = static_cast<const zn_obj_str_t *>(ZN_OBJ_TO_PTR(o));
        if (zn_obj_is_type(o, &zn_type_bytes)) {
            out += 'b';
        }
        out += '\'';
        add_escaped(out, reinterpret_cast<const char *>(s->data), s->len);
        out += '\'';
    } else if (zn_obj_is_type(o, &zn_type_tuple)) {
        const zn_obj_tuple_t *t = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(o));
        out += '(';
        for (size_t i = 0; i < t->len; i++) {
            if (i > 0) {
                out += ", ";
            }
            obj_text(out, t->items[i]);
        }
        if (t->len == 1) {
            out += ',';
        }
        out += ')';
    } else {
        // Whatever is left, such as big ints and complex numbers, is shown by the interpreter's
        // own repr.
        g_out.clear();
        zn_obj_print_helper(&capture, o, PRINT_REPR);
        out += g_out;
    }
}

static void node_text(std::string &out, zn_parse_node_t pn) {
    if (ZN_PARSE_NODE_IS_NULL(pn)) {
        out += '-';
    } else if (ZN_PARSE_NODE_IS_SMALL_INT(pn)) {
        out += std::to_string(ZN_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (ZN_PARSE_NODE_IS_ID(pn)) {
        out += qstr_str(ZN_PARSE_NODE_LEAF_ARG(pn));
    } else if (ZN_PARSE_NODE_IS_STRING(pn)) {
        obj_text(out, ZN_OBJ_NEW_QSTR(ZN_PARSE_NODE_LEAF_ARG(pn)));
    } else if (ZN_PARSE_NODE_IS_TOKEN(pn)) {
        out += token_name(static_cast<unsigned>(ZN_PARSE_NODE_LEAF_ARG(pn)));
    } else {
        const zn_parse_node_struct_t *pns = ZN_PARSE_NODE_STRUCT(pn);
        // Must come before the general case: the slot of a constant node holds an object, not a
        // parse node, and node_text would misread it as a child.
        if (ZN_PARSE_NODE_STRUCT_KIND(pns) == ZN_PN_const_object) {
            out += '{';
            obj_text(out, reinterpret_cast<zn_obj_t>(pns->nodes[0]));
            out += '}';
            return;
        }
        out += '(';
        out += rule_name(ZN_PARSE_NODE_STRUCT_KIND(pns));
        for (size_t i = 0; i < ZN_PARSE_NODE_STRUCT_NUM_NODES(pns); i++) {
            out += ' ';
            node_text(out, pns->nodes[i]);
        }
        out += ')';
    }
}

std::string tree_text(zn_parse_node_t pn) {
    std::string out;
    node_text(out, pn);
    return out;
}

struct parse_ctx {
    const std::string *src;
    zn_parse_input_kind_t kind;
    std::string *out;
};

// The text is taken before the tree is cleared, since node_text walks the nodes that the tree
// owns.
static void parse_body(parse_ctx *c) {
    zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, c->src->data(), c->src->size(), 0);
    zn_parse_tree_t tree = zn_parse(lex, c->kind);
    *c->out = tree_text(tree.root);
    zn_parse_tree_clear(&tree);
}

// Builds the tree text as parse_text does but drops it. Null means the source parsed, and
// exception_text turns that null into "<nothing raised>".
zn_obj_t parse_raises(const std::string &src, zn_parse_input_kind_t kind) {
    std::string out;
    parse_ctx c{&src, kind, &out};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        parse_body(&c);
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    return static_cast<zn_obj_t>(nlr.ret_val);
}

std::string parse_text(const std::string &src, zn_parse_input_kind_t kind) {
    std::string out;
    parse_ctx c{&src, kind, &out};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        parse_body(&c);
        nlr_pop();
        return out;
    }
    return exception_text(static_cast<zn_obj_t>(nlr.ret_val));
}

} // namespace parse_test
