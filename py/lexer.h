// The lexer: source bytes from a reader become the token stream of the parser.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

// Token kinds. The order mirrors the operation numbering of the runtime: comparisons are
// ZN_BINARY_OP_LESS + (kind - ZN_TOKEN_OP_LESS), the two-operand operators from << to % are
// kind - 36, the in-place operators kind - 62, unary + and - are kind - 63.
typedef enum _zn_token_kind_t : uint8_t {
    ZN_TOKEN_END, // 0
    ZN_TOKEN_INVALID,
    ZN_TOKEN_DEDENT_MISMATCH,
    ZN_TOKEN_LONELY_STRING_OPEN,
    ZN_TOKEN_MALFORMED_FSTRING,
    ZN_TOKEN_NEWLINE, // 5
    ZN_TOKEN_INDENT,
    ZN_TOKEN_DEDENT,
    ZN_TOKEN_NAME,
    ZN_TOKEN_INTEGER,
    ZN_TOKEN_FLOAT_OR_IMAG, // 10
    ZN_TOKEN_STRING,
    ZN_TOKEN_BYTES,
    ZN_TOKEN_ELLIPSIS,

    ZN_TOKEN_KW_FALSE, // 14
    ZN_TOKEN_KW_NONE,
    ZN_TOKEN_KW_TRUE,
    ZN_TOKEN_KW___DEBUG__,
    ZN_TOKEN_KW_AND,
    ZN_TOKEN_KW_AS,
    ZN_TOKEN_KW_ASSERT, // 20
    ZN_TOKEN_KW_ASYNC,
    ZN_TOKEN_KW_AWAIT,
    ZN_TOKEN_KW_BREAK,
    ZN_TOKEN_KW_CLASS,
    ZN_TOKEN_KW_CONTINUE,
    ZN_TOKEN_KW_DEF,
    ZN_TOKEN_KW_DEL,
    ZN_TOKEN_KW_ELIF,
    ZN_TOKEN_KW_ELSE,
    ZN_TOKEN_KW_EXCEPT, // 30
    ZN_TOKEN_KW_FINALLY,
    ZN_TOKEN_KW_FOR,
    ZN_TOKEN_KW_FROM,
    ZN_TOKEN_KW_GLOBAL,
    ZN_TOKEN_KW_IF,
    ZN_TOKEN_KW_IMPORT,
    ZN_TOKEN_KW_IN,
    ZN_TOKEN_KW_IS,
    ZN_TOKEN_KW_LAMBDA,
    ZN_TOKEN_KW_NONLOCAL, // 40
    ZN_TOKEN_KW_NOT,
    ZN_TOKEN_KW_OR,
    ZN_TOKEN_KW_PASS,
    ZN_TOKEN_KW_RAISE,
    ZN_TOKEN_KW_RETURN,
    ZN_TOKEN_KW_TRY,
    ZN_TOKEN_KW_WHILE,
    ZN_TOKEN_KW_WITH,
    ZN_TOKEN_KW_YIELD, // 49

    ZN_TOKEN_OP_ASSIGN, // 50 :=
    ZN_TOKEN_OP_TILDE,
    ZN_TOKEN_OP_LESS, // 52
    ZN_TOKEN_OP_MORE,
    ZN_TOKEN_OP_DBL_EQUAL,
    ZN_TOKEN_OP_LESS_EQUAL,
    ZN_TOKEN_OP_MORE_EQUAL,
    ZN_TOKEN_OP_NOT_EQUAL, // 57
    ZN_TOKEN_OP_PIPE,
    ZN_TOKEN_OP_CARET,
    ZN_TOKEN_OP_AMPERSAND, // 60
    ZN_TOKEN_OP_DBL_LESS,
    ZN_TOKEN_OP_DBL_MORE,
    ZN_TOKEN_OP_PLUS,
    ZN_TOKEN_OP_MINUS,
    ZN_TOKEN_OP_STAR,
    ZN_TOKEN_OP_AT,
    ZN_TOKEN_OP_DBL_SLASH,
    ZN_TOKEN_OP_SLASH,
    ZN_TOKEN_OP_PERCENT,
    ZN_TOKEN_OP_DBL_STAR, // 70

    ZN_TOKEN_DEL_PIPE_EQUAL, // 71
    ZN_TOKEN_DEL_CARET_EQUAL,
    ZN_TOKEN_DEL_AMPERSAND_EQUAL,
    ZN_TOKEN_DEL_DBL_LESS_EQUAL,
    ZN_TOKEN_DEL_DBL_MORE_EQUAL,
    ZN_TOKEN_DEL_PLUS_EQUAL,
    ZN_TOKEN_DEL_MINUS_EQUAL,
    ZN_TOKEN_DEL_STAR_EQUAL,
    ZN_TOKEN_DEL_AT_EQUAL,
    ZN_TOKEN_DEL_DBL_SLASH_EQUAL, // 80
    ZN_TOKEN_DEL_SLASH_EQUAL,
    ZN_TOKEN_DEL_PERCENT_EQUAL,
    ZN_TOKEN_DEL_DBL_STAR_EQUAL, // 83
    ZN_TOKEN_DEL_PAREN_OPEN,
    ZN_TOKEN_DEL_PAREN_CLOSE,
    ZN_TOKEN_DEL_BRACKET_OPEN,
    ZN_TOKEN_DEL_BRACKET_CLOSE,
    ZN_TOKEN_DEL_BRACE_OPEN,
    ZN_TOKEN_DEL_BRACE_CLOSE,
    ZN_TOKEN_DEL_COMMA, // 90
    ZN_TOKEN_DEL_COLON,
    ZN_TOKEN_DEL_PERIOD,
    ZN_TOKEN_DEL_SEMICOLON,
    ZN_TOKEN_DEL_EQUAL,
    ZN_TOKEN_DEL_MINUS_MORE, // 95 ->

    ZN_TOKEN_NUMBER_OF, // 96
} zn_token_kind_t;

static_assert(ZN_TOKEN_KW_YIELD == 49 && ZN_TOKEN_OP_LESS == 52 && ZN_TOKEN_OP_DBL_STAR == 70);
static_assert(ZN_TOKEN_DEL_PIPE_EQUAL == 71 && ZN_TOKEN_DEL_MINUS_MORE == 95 && ZN_TOKEN_NUMBER_OF == 96);

// The lexer. chr0..chr2 are the current character and the two after it: 0 is the end of input,
// a NUL byte of the source is ZN_LEXER_CHR_NUL (so it is kept apart both from the end and from
// a real 0x01 byte, and goes into string literals as 0x00).
typedef struct _zn_lexer_t {
    qstr source_name;
    zn_reader_t reader;

    uint32_t chr0;
    uint16_t chr1;
    uint16_t chr2;

    size_t line;   // of chr0, from 1
    size_t column; // of chr0, from 1

    zn_int_t emit_dent;            // INDENTs (> 0) or DEDENTs (< 0) still owed
    zn_int_t nested_bracket_level; // open ( [ {

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line;
    size_t tok_column;
    zn_token_kind_t tok_kind;
    vstr_t vstr; // the current token's text

    vstr_t inject_chrs;     // characters delivered before the reader's (f-string arguments)
    size_t inject_chrs_idx; // next injected character; 0 = nothing is being injected
    vstr_t fstring_args;    // the .format( argument text being collected
} zn_lexer_t;

#define ZN_LEXER_CHR_NUL (0x100)

zn_lexer_t *zn_lexer_new(qstr src_name, zn_reader_t reader);
zn_lexer_t *zn_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
zn_lexer_t *zn_lexer_new_from_file(qstr filename);
void zn_lexer_free(zn_lexer_t *lex);
void zn_lexer_to_next(zn_lexer_t *lex);
