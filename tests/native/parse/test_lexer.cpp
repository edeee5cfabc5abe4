// The lexer: token kinds and texts for every literal form, indentation, positions, f-strings.
#include "parse_support.h"

#include "py/obj.h"
#include "py/gc.h"
#include "py/state.h"

using namespace parse_test;

namespace {

// Checks the lexer by dumping the whole token stream of a source with lex_all and comparing it
// with the expected text. Most tests are tables run by run_cases; positions, raised exceptions and
// the memory reader have tests of their own. Dumped text is escaped, so a backslash in a token
// appears as \x5c in the expected strings. Because a stream is compared down to END, a case also
// fixes the line ends and dedents that the lexer adds by itself.
class Lexer : public Interp {};

// src is a std::string, unlike the other two members, so that a case can contain NUL bytes when it
// is built with an explicit length.
struct lex_case {
    const char *name;
    std::string src;
    const char *expected;
};

// A mismatch is reported with the case's name, and the remaining cases still run.
void run_cases(const lex_case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(lex_all(cases[i].src), cases[i].expected) << cases[i].name;
    }
}

#define RUN_CASES(table) run_cases(table, sizeof(table) / sizeof(table[0]))

// The operation numbering the parser and compiler derive from token kinds.
static_assert(ZN_TOKEN_OP_LESS - 52 == ZN_BINARY_OP_LESS && ZN_TOKEN_OP_NOT_EQUAL - 52 == ZN_BINARY_OP_NOT_EQUAL);
// Comparisons subtract 52, the position of OP_LESS in the token order, so OP_LESS itself maps to
// operation 0 and OP_NOT_EQUAL to 5.
static_assert(ZN_TOKEN_OP_MORE_EQUAL - 52 == ZN_BINARY_OP_MORE_EQUAL && ZN_TOKEN_OP_DBL_EQUAL - 52 == ZN_BINARY_OP_EQUAL);
// Binary arithmetic and shifts subtract 36: OP_DBL_LESS is token 61 and gives 25. Moving a token
// within this group, or inserting one before it, breaks the build here instead of silently
// selecting another operation.
static_assert(ZN_TOKEN_OP_DBL_LESS - 36 == ZN_BINARY_OP_LSHIFT && ZN_TOKEN_OP_PERCENT - 36 == ZN_BINARY_OP_MODULO);
static_assert(ZN_TOKEN_OP_DBL_SLASH - 36 == ZN_BINARY_OP_FLOOR_DIVIDE && ZN_TOKEN_OP_SLASH - 36 == ZN_BINARY_OP_TRUE_DIVIDE);
static_assert(ZN_TOKEN_OP_AT - 36 == ZN_BINARY_OP_MAT_MULTIPLY && ZN_TOKEN_OP_STAR - 36 == ZN_BINARY_OP_MULTIPLY);
// Augmented assignments subtract 62. The first and last of the group are checked: token 71 gives 9
// and token 83 gives 21.
static_assert(ZN_TOKEN_DEL_PIPE_EQUAL - 62 == ZN_BINARY_OP_INPLACE_OR && ZN_TOKEN_DEL_DBL_STAR_EQUAL - 62 == ZN_BINARY_OP_INPLACE_POWER);
static_assert(ZN_TOKEN_DEL_DBL_SLASH_EQUAL - 62 == ZN_BINARY_OP_INPLACE_FLOOR_DIVIDE);
// Plus and minus serve twice. As unary operators they subtract 63 and give 0 and 1, while as
// binary operators they fall under the offset of 36.
static_assert(ZN_TOKEN_OP_PLUS - 63 == ZN_UNARY_OP_POSITIVE && ZN_TOKEN_OP_MINUS - 63 == ZN_UNARY_OP_NEGATIVE);

// A missing final newline is supplied, so x = 1 still ends in NEWLINE, whereas an empty source
// gives END alone. Runs of blank and comment lines collapse into one NEWLINE. A backslash joins
// lines only when the line ends right after it; elsewhere it is an INVALID token and lexing goes
// on.
TEST_F(Lexer, EndOfInputAndLines) {
    static const lex_case cases[] = {
        {"no final newline", "x = 1", "NAME(x) DEL_EQUAL INTEGER(1) NEWLINE END"},
        {"empty", "", "END"},
        {"blank lines only", "\n\n", "NEWLINE END"},
        {"CR LF and lone CR", "a\r\nb\rc", "NAME(a) NEWLINE NAME(b) NEWLINE NAME(c) NEWLINE END"},
        {"comments and blank lines", "a # c\n\n   # x\nb", "NAME(a) NEWLINE NAME(b) NEWLINE END"},
        {"line continuation", "a = \\\n  1", "NAME(a) DEL_EQUAL INTEGER(1) NEWLINE END"},
        {"newlines inside brackets", "f(1,\n  2)\n",
         "NAME(f) DEL_PAREN_OPEN INTEGER(1) DEL_COMMA INTEGER(2) DEL_PAREN_CLOSE NEWLINE END"},
        {"lone backslash", "a \\ b", "NAME(a) INVALID NAME(b) NEWLINE END"},
        {"characters that start no token", "$ ? !", "INVALID INVALID INVALID NEWLINE END"},
    };
    RUN_CASES(cases);
}

// One INDENT or DEDENT is produced per level, so leaving two blocks at once gives two DEDENTs. In
// the mismatch case the levels are 0 and 4 and z stands at 2: DEDENT_MISMATCH takes the place of
// the NEWLINE, and a DEDENT follows. Blank and comment lines never change the level.
TEST_F(Lexer, Indentation) {
    static const lex_case cases[] = {
        {"block", "if x:\n    y\nz\n",
         "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) NEWLINE DEDENT NAME(z) NEWLINE END"},
        {"dedents at the end", "if a:\n if b:\n  c",
         "KW_IF NAME(a) DEL_COLON NEWLINE INDENT KW_IF NAME(b) DEL_COLON NEWLINE INDENT NAME(c) NEWLINE DEDENT DEDENT END"},
        {"dedent to no outer level", "if x:\n    y\n  z\n",
         "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) DEDENT_MISMATCH DEDENT NAME(z) NEWLINE END"},
        {"leading indentation of the first statement", "  x", "INDENT NEWLINE END"},
        {"leading blank line then indentation", "\n  x", "NEWLINE INDENT NAME(x) NEWLINE DEDENT END"},
        {"indentation of blank and comment lines is ignored", "if x:\n  y\n      \n    # c\n  z",
         "KW_IF NAME(x) DEL_COLON NEWLINE INDENT NAME(y) NEWLINE NAME(z) NEWLINE DEDENT END"},
    };
    RUN_CASES(cases);
}

// Each line is indented one space more than the line before, so every header opens a new level and
// 25 levels are open at once when y is reached.
TEST_F(Lexer, DeepIndentationGrowsTheStack) {
    std::string src;
    std::string expected;
    const int depth = 25;
    for (int i = 0; i < depth; i++) {
        src += std::string(i, ' ') + "if x:\n";
        expected += "KW_IF NAME(x) DEL_COLON NEWLINE INDENT ";
    }
    src += std::string(depth, ' ') + "y\n";
    expected += "NAME(y) NEWLINE";
    // All levels close at the end of input, one DEDENT for each INDENT.
    for (int i = 0; i < depth; i++) {
        expected += " DEDENT";
    }
    expected += " END";
    EXPECT_EQ(lex_all(src), expected);
}

TEST_F(Lexer, Positions) {
    EXPECT_EQ(lex_all("ab = 'x'\nif c:\n\td", true),
              "NAME(ab)@1:1 DEL_EQUAL@1:4 STRING(x)@1:6 NEWLINE@1:9 KW_IF@2:1 NAME(c)@2:4 DEL_COLON@2:5 NEWLINE@2:6 "
              "INDENT@3:9 NAME(d)@3:9 NEWLINE@3:10 DEDENT@4:1 END@4:1");
    // A tab moves to the next multiple of 8 plus 1 from any column.
    EXPECT_EQ(lex_all("a\tb  \tc", true), "NAME(a)@1:1 NAME(b)@1:9 NAME(c)@1:17 NEWLINE@1:18 END@2:1");
    // Lines count across CR LF, continuation lines and triple-quoted strings.
    EXPECT_EQ(lex_all("a\r\n'''x\ny'''\\\n b", true), "NAME(a)@1:1 NEWLINE@1:2 STRING(x\\x0ay)@2:1 NAME(b)@4:2 NEWLINE@4:3 END@5:1");
}

// The first case separates operators by spaces; the second shows that the longest operator wins
// without them, so <<= is one token and ** followed by - is two. Two periods do not form a partial
// ellipsis: each becomes DEL_PERIOD. In a===b the lexer takes == first and leaves a single =.
TEST_F(Lexer, OperatorsAndDelimiters) {
    static const lex_case cases[] = {
        {"every operator",
         "( ) [ ] { } , ; ~ : := < <= << <<= > >= >> >>= * *= ** **= + += - -= -> & &= | |= / /= // //= % %= ^ ^= @ @= = == != ... .",
         "DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_BRACKET_OPEN DEL_BRACKET_CLOSE DEL_BRACE_OPEN DEL_BRACE_CLOSE DEL_COMMA "
         "DEL_SEMICOLON OP_TILDE DEL_COLON OP_ASSIGN OP_LESS OP_LESS_EQUAL OP_DBL_LESS DEL_DBL_LESS_EQUAL OP_MORE "
         "OP_MORE_EQUAL OP_DBL_MORE DEL_DBL_MORE_EQUAL OP_STAR DEL_STAR_EQUAL OP_DBL_STAR DEL_DBL_STAR_EQUAL OP_PLUS "
         "DEL_PLUS_EQUAL OP_MINUS DEL_MINUS_EQUAL DEL_MINUS_MORE OP_AMPERSAND DEL_AMPERSAND_EQUAL OP_PIPE DEL_PIPE_EQUAL "
         "OP_SLASH DEL_SLASH_EQUAL OP_DBL_SLASH DEL_DBL_SLASH_EQUAL OP_PERCENT DEL_PERCENT_EQUAL OP_CARET DEL_CARET_EQUAL "
         "OP_AT DEL_AT_EQUAL DEL_EQUAL OP_DBL_EQUAL OP_NOT_EQUAL ELLIPSIS DEL_PERIOD NEWLINE END"},
        {"longest match without spaces", "a<<=b**-c>>d//=e->f",
         "NAME(a) DEL_DBL_LESS_EQUAL NAME(b) OP_DBL_STAR OP_MINUS NAME(c) OP_DBL_MORE NAME(d) DEL_DBL_SLASH_EQUAL "
         "NAME(e) DEL_MINUS_MORE NAME(f) NEWLINE END"},
        {"two periods are two tokens", "a..b", "NAME(a) DEL_PERIOD DEL_PERIOD NAME(b) NEWLINE END"},
        {"=== is == then =", "a===b", "NAME(a) OP_DBL_EQUAL DEL_EQUAL NAME(b) NEWLINE END"},
    };
    RUN_CASES(cases);
}

// The word __debug__ comes out as KW_TRUE or KW_FALSE, not as a kind of its own, which is why
// KW_TRUE appears twice. Keywords match whole words only, so Falsey and if_ are names. Bytes of
// 0x80 and above, as in UTF-8 letters, may start and continue a name.
TEST_F(Lexer, KeywordsAndNames) {
    static const lex_case cases[] = {
        {"every keyword",
         "False None True __debug__ and as assert async await break class continue def del elif else except finally "
         "for from global if import in is lambda nonlocal not or pass raise return try while with yield",
         "KW_FALSE KW_NONE KW_TRUE KW_TRUE KW_AND KW_AS KW_ASSERT KW_ASYNC KW_AWAIT KW_BREAK KW_CLASS KW_CONTINUE "
         "KW_DEF KW_DEL KW_ELIF KW_ELSE KW_EXCEPT KW_FINALLY KW_FOR KW_FROM KW_GLOBAL KW_IF KW_IMPORT KW_IN KW_IS "
         "KW_LAMBDA KW_NONLOCAL KW_NOT KW_OR KW_PASS KW_RAISE KW_RETURN KW_TRY KW_WHILE KW_WITH KW_YIELD NEWLINE END"},
        {"near keywords", "Falsey none _if if_ yields a1 _",
         "NAME(Falsey) NAME(none) NAME(_if) NAME(if_) NAME(yields) NAME(a1) NAME(_) NEWLINE END"},
        {"UTF-8 names", "\xc3\xa9t\xc3\xa9 = 1", "NAME(\\xc3\\xa9t\\xc3\\xa9) DEL_EQUAL INTEGER(1) NEWLINE END"},
    };
    RUN_CASES(cases);
}

// The level is read while lexing, so changing it between two calls in the same interpreter changes
// the token.
TEST_F(Lexer, DebugFollowsTheOptimisationLevel) {
    ZN_STATE_VM(zn_optimise_value) = 1;
    EXPECT_EQ(lex_all("__debug__"), "KW_FALSE NEWLINE END");
    // Also leaves the level at 0, the level at which __debug__ gives KW_TRUE.
    ZN_STATE_VM(zn_optimise_value) = 0;
    EXPECT_EQ(lex_all("__debug__"), "KW_TRUE NEWLINE END");
}

// The lexer gathers characters without judging the number: 1if becomes one INTEGER. After a 0x, 0o
// or 0b prefix an e is just another character, so 0b1e5 stays an integer. Underscores are removed
// from the text, and an exponent's E is stored in lower case, while the imaginary J keeps its
// case.
TEST_F(Lexer, Numbers) {
    static const lex_case cases[] = {
        {"letters are absorbed", "1if x else 2", "INTEGER(1if) NAME(x) KW_ELSE INTEGER(2) NEWLINE END"},
        {"prefix forces an integer", "0b1e5 0x1F 0o17 0XaB", "INTEGER(0b1e5) INTEGER(0x1F) INTEGER(0o17) INTEGER(0XaB) NEWLINE END"},
        {"underscores are dropped", "1_000 0x_f_f", "INTEGER(1000) INTEGER(0xff) NEWLINE END"},
        {"floats and exponents", "1e5 1E+5 2.5e-3 .5 5. 1_0.0_1",
         "FLOAT_OR_IMAG(1e5) FLOAT_OR_IMAG(1e+5) FLOAT_OR_IMAG(2.5e-3) FLOAT_OR_IMAG(.5) FLOAT_OR_IMAG(5.) "
         "FLOAT_OR_IMAG(10.01) NEWLINE END"},
        {"imaginary", "2j 1.5J 3e2j", "FLOAT_OR_IMAG(2j) FLOAT_OR_IMAG(1.5J) FLOAT_OR_IMAG(3e2j) NEWLINE END"},
        {"attribute after a name", "x.y", "NAME(x) DEL_PERIOD NAME(y) NEWLINE END"},
        {"period then digit", "a[.5]", "NAME(a) DEL_BRACKET_OPEN FLOAT_OR_IMAG(.5) DEL_BRACKET_CLOSE NEWLINE END"},
    };
    RUN_CASES(cases);
}

// Escapes are doubled in the sources so that the lexer, not the C++ compiler, interprets them. In
// a str, numeric escapes name code points stored as UTF-8: \400 is 4 * 64 = 256, stored as c4 80.
// In bytes the same escape exceeds 255 and gives INVALID. A raw string keeps the backslash, though
// it still stops the next quote from ending the literal. Only a lower-case r is a prefix, so R is
// a name. After a newline cuts off 'ab, the quote following c opens another unterminated literal.
TEST_F(Lexer, StringLiterals) {
    static const lex_case cases[] = {
        {"single quotes", "'abc'", "STRING(abc) NEWLINE END"},
        {"other quote inside", "\"a'b\" 'c\"d'", "STRING(a'bc\"d) NEWLINE END"},
        {"triple-quoted with newline and quotes", "'''a\n'b''c'''", "STRING(a\\x0a'b''c) NEWLINE END"},
        {"triple double quotes", "\"\"\"x\"\"\"", "STRING(x) NEWLINE END"},
        {"empty strings", "'' \"\"", "STRING() NEWLINE END"},
        {"u prefix", "u'x'", "STRING(x) NEWLINE END"},
        {"raw keeps backslashes", "r'\\n\\'' R'x'", "STRING(\\x5cn\\x5c') NAME(R) STRING(x) NEWLINE END"},
        {"simple escapes", "'\\a\\b\\t\\n\\v\\f\\r\\\\\\'\\\"'",
         "STRING(\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x5c'\") NEWLINE END"},
        {"unknown escape keeps the backslash", "'\\q\\8'", "STRING(\\x5cq\\x5c8) NEWLINE END"},
        {"escaped newline vanishes", "'a\\\nb'", "STRING(ab) NEWLINE END"},
        {"hex escapes", "'\\x41\\x7e'", "STRING(A~) NEWLINE END"},
        {"hex escape beyond ASCII is a code point", "'\\xe9'", "STRING(\\xc3\\xa9) NEWLINE END"},
        {"u and U escapes", "'\\u00e9\\U0001F600'", "STRING(\\xc3\\xa9\\xf0\\x9f\\x98\\x80) NEWLINE END"},
        {"octal escapes", "'\\101\\0\\7z'", "STRING(A\\x00\\x07z) NEWLINE END"},
        {"octal escape of three digits at most", "'\\1011'", "STRING(A1) NEWLINE END"},
        {"octal above 255 in a str", "'\\400'", "STRING(\\xc4\\x80) NEWLINE END"},
        {"too few hex digits", "'\\x4g'", "INVALID NEWLINE END"},
        {"too few u digits", "'\\u12x'", "INVALID NEWLINE END"},
        {"code point beyond U+10FFFF", "'\\U00110000'", "INVALID NEWLINE END"},
        {"bytes", "b'a\\x00\\xff'", "BYTES(a\\x00\\xff) NEWLINE END"},
        {"bytes keep u and U escapes", "b'\\u00e9'", "BYTES(\\x5cu00e9) NEWLINE END"},
        {"octal above 255 in bytes", "b'\\400'", "INVALID NEWLINE END"},
        {"raw bytes both ways", "rb'\\x' br'\\y'", "BYTES(\\x5cx\\x5cy) NEWLINE END"},
        {"source bytes stay 8-bit", "'\xc3\xa9\x01'", "STRING(\\xc3\\xa9\\x01) NEWLINE END"},
        {"adjacent literals join", "'a' \"b\" '''c'''", "STRING(abc) NEWLINE END"},
        {"str then bytes are two tokens", "'a' b'b'", "STRING(a) BYTES(b) NEWLINE END"},
        {"bytes then str are two tokens", "b'a' 'b'", "BYTES(a) STRING(b) NEWLINE END"},
        {"joining stops at a logical newline", "'a'\n'b'", "STRING(a) NEWLINE STRING(b) NEWLINE END"},
        {"joining crosses lines inside brackets", "('a'\n 'b')", "DEL_PAREN_OPEN STRING(ab) DEL_PAREN_CLOSE NEWLINE END"},
        {"unterminated", "'abc", "LONELY_STRING_OPEN NEWLINE END"},
        {"newline ends a single-quoted literal", "'ab\nc'", "LONELY_STRING_OPEN NEWLINE NAME(c) LONELY_STRING_OPEN NEWLINE END"},
        {"unterminated triple-quoted", "'''abc", "LONELY_STRING_OPEN END"},
        {"closing quotes short of three", "'''abc''", "LONELY_STRING_OPEN END"},
        {"names that look like prefixes", "rb bu ub", "NAME(rb) NAME(bu) NAME(ub) NEWLINE END"},
    };
    RUN_CASES(cases);
}

// The explicit lengths are essential: a std::string built from a plain character pointer would
// stop at the first NUL and cut the source short. When editing a source, count its characters
// again; 'a\0b' with its quotes is 5.
TEST_F(Lexer, NulBytes) {
    // A NUL inside a string literal is kept as the byte 0x00 (never taken for the end of input);
    // outside a literal it starts no token.
    static const lex_case cases[] = {
        {"in a str", std::string("'a\0b'", 5), "STRING(a\\x00b) NEWLINE END"},
        {"in bytes", std::string("b'\0'", 4), "BYTES(\\x00) NEWLINE END"},
        {"a real 0x01 stays 0x01", std::string("'\x01\0'", 4), "STRING(\\x01\\x00) NEWLINE END"},
        {"outside a literal", std::string("a\0", 2), "NAME(a) INVALID NEWLINE END"},
        {"in an f-string argument's string", std::string("f'{\"\0\"}'", 8),
         "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN STRING(\\x00) DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"right after an f-string", std::string("f'{a}'+'\0'", 10),
         "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(a) DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE OP_PLUS STRING(\\x00) NEWLINE END"},
    };
    RUN_CASES(cases);
}

// The first token is already read while the lexer is created, so the raise comes before any token
// is written. The text therefore starts with a space, and no @line follows because the exception
// carries no traceback entry.
TEST_F(Lexer, UnicodeNameEscapeRaises) {
    EXPECT_EQ(lex_all("'\\N{DASH}'"), " raised NotImplementedError: unicode name escapes");
}

// Relies on the joining of adjacent string literals, so args must be a literal too. The calls may
// be nested, as for an f-string inside a field.
#define FMT_CALL(args) "DEL_PERIOD NAME(format) DEL_PAREN_OPEN " args " DEL_PAREN_CLOSE"

// An f-string is turned into a format string followed by the tokens of a .format(...) call. Each
// field moves its expression into the call, wrapped in parentheses and followed by a comma:
// f'a{x}b' becomes 'a{}b' and (x),. Conversions and format specifiers stay in the string, and {x=}
// adds the text x= to it. Doubled braces remain doubled for format to reduce, so the call is made
// even without arguments. An empty field changes the string token to MALFORMED_FSTRING but leaves
// the call in place.
TEST_F(Lexer, FStrings) {
    static const lex_case cases[] = {
        {"one field", "f'a{x}b'", "STRING(a{}b) " FMT_CALL("DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA") " NEWLINE END"},
        {"self-documenting field", "f'{x=}'",
         "STRING(x={}) " FMT_CALL("DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA") " NEWLINE END"},
        {"conversion and format specifier stay in the string", "f'{a!r:>4}'",
         "STRING({!r:>4}) " FMT_CALL("DEL_PAREN_OPEN NAME(a) DEL_PAREN_CLOSE DEL_COMMA") " NEWLINE END"},
        {"empty field", "f'{}'", "MALFORMED_FSTRING " FMT_CALL("DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_COMMA") " NEWLINE END"},
        {"doubled braces: a call without arguments", "f'{{x}}'", "STRING({{x}}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"joined with a plain literal", "'a' f'{b}'",
         "STRING(a{}) " FMT_CALL("DEL_PAREN_OPEN NAME(b) DEL_PAREN_CLOSE DEL_COMMA") " NEWLINE END"},
        {"two fields and brackets in the expression", "f'{a}{b[1]:x}' + c",
         "STRING({}{:x}) " FMT_CALL("DEL_PAREN_OPEN NAME(a) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME(b) "
                                    "DEL_BRACKET_OPEN INTEGER(1) DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA")
         " OP_PLUS NAME(c) NEWLINE END"},
        {"dict display inside a field", "f'{ {1:2}[1] }'",
         "STRING({}) " FMT_CALL("DEL_PAREN_OPEN DEL_BRACE_OPEN INTEGER(1) DEL_COLON INTEGER(2) DEL_BRACE_CLOSE "
                                "DEL_BRACKET_OPEN INTEGER(1) DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA")
         " NEWLINE END"},
        {"f-string inside a field", "f'{f\"{x}\"}'",
         "STRING({}) " FMT_CALL("DEL_PAREN_OPEN STRING({}) " FMT_CALL("DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA")
                                " DEL_PAREN_CLOSE DEL_COMMA")
         " NEWLINE END"},
        {"raw f-string", "rf'\\n{x}' fr'{y}'",
         "STRING(\\x5cn{}{}) " FMT_CALL("DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME(y) "
                                        "DEL_PAREN_CLOSE DEL_COMMA")
         " NEWLINE END"},
        {"the next line follows the call", "f'{x}'\ny",
         "STRING({}) " FMT_CALL("DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA") " NEWLINE NAME(y) NEWLINE END"},
    };
    RUN_CASES(cases);
}

// Drives the reader through its own function pointers, without a lexer, once over static memory
// and once over a block from the interpreter's heap.
TEST_F(Lexer, MemoryReaderFreesOnlyWhatItOwns) {
    // free_len 0 and the read-only marker leave the buffer alone; any other value frees it.
    static const char text[] = "x";
    zn_reader_t r;
    zn_reader_new_mem(&r, reinterpret_cast<const byte *>(text), 1, ZN_READER_MEM_ROM);
    EXPECT_EQ(r.readbyte(r.data), 'x');
    EXPECT_EQ(r.readbyte(r.data), ZN_READER_EOF);
    // End of input is repeated on further reads rather than running past the buffer.
    EXPECT_EQ(r.readbyte(r.data), ZN_READER_EOF);
    r.close(r.data);

    // The block comes from the heap that the fixture sets up, which allows gc_nbytes to examine it
    // below.
    char *buf = static_cast<char *>(m_malloc(4));
    memcpy(buf, "abc", 4);
    // The length 3 leaves the terminating NUL out of the input, while the last argument is the
    // full allocation of 4.
    zn_reader_new_mem(&r, reinterpret_cast<const byte *>(buf), 3, 4);
    EXPECT_EQ(r.readbyte(r.data), 'a');
    // Closing after one of three bytes shows that the release does not depend on having read to
    // the end.
    r.close(r.data);
    // Uses buf only as an address: a size of 0 means that no allocated block starts there any
    // more.
    EXPECT_EQ(gc_nbytes(buf), 0u);
}

} // namespace
