// The lexer: a three-character window over the reader, the indentation stack, names, numbers,
// operators and string literals (with f-strings rewritten into a .format(...) call).
#include "py/lexer.h"

#include "py/runtime.h"
#include "py/state.h"

namespace {

// Stands for a zero byte found in the source. The window uses 0 for end of input, so the two must
// stay distinct or a stray NUL would cut the source short.
constexpr uint32_t CHR_NUL = ZN_LEXER_CHR_NUL;

// The keywords, sorted by strcmp; keyword i is token kind ZN_TOKEN_KW_FALSE + i.
constexpr const char *tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class", "continue",
    "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in",
    "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
// lex_name turns a table index straight into a token kind, so the table and the enum must agree in
// order as well as in length; only the length is checked here.
static_assert(ZN_ARRAY_SIZE(tok_kw) == ZN_TOKEN_KW_YIELD - ZN_TOKEN_KW_FALSE + 1);

// Operators and delimiters. A plain character starts a token; "e" + char is an alternative (this
// token followed by char); "c" + char is a longer token whose further "e" alternatives extend it.
// "!" and "." are handled apart.
constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

// One kind for each character of tok_enc that is not an "e" or "c" mark, in the same order.
// lex_operator counts through both in step, so an entry added to one needs its partner at the same
// place in the other.
constexpr uint8_t tok_enc_kind[] = {
    ZN_TOKEN_DEL_PAREN_OPEN, ZN_TOKEN_DEL_PAREN_CLOSE,
    ZN_TOKEN_DEL_BRACKET_OPEN, ZN_TOKEN_DEL_BRACKET_CLOSE,
    ZN_TOKEN_DEL_BRACE_OPEN, ZN_TOKEN_DEL_BRACE_CLOSE,
    ZN_TOKEN_DEL_COMMA, ZN_TOKEN_DEL_SEMICOLON, ZN_TOKEN_OP_TILDE,
    ZN_TOKEN_DEL_COLON, ZN_TOKEN_OP_ASSIGN,
    ZN_TOKEN_OP_LESS, ZN_TOKEN_OP_LESS_EQUAL, ZN_TOKEN_OP_DBL_LESS, ZN_TOKEN_DEL_DBL_LESS_EQUAL,
    ZN_TOKEN_OP_MORE, ZN_TOKEN_OP_MORE_EQUAL, ZN_TOKEN_OP_DBL_MORE, ZN_TOKEN_DEL_DBL_MORE_EQUAL,
    ZN_TOKEN_OP_STAR, ZN_TOKEN_DEL_STAR_EQUAL, ZN_TOKEN_OP_DBL_STAR, ZN_TOKEN_DEL_DBL_STAR_EQUAL,
    ZN_TOKEN_OP_PLUS, ZN_TOKEN_DEL_PLUS_EQUAL,
    ZN_TOKEN_OP_MINUS, ZN_TOKEN_DEL_MINUS_EQUAL, ZN_TOKEN_DEL_MINUS_MORE,
    ZN_TOKEN_OP_AMPERSAND, ZN_TOKEN_DEL_AMPERSAND_EQUAL,
    ZN_TOKEN_OP_PIPE, ZN_TOKEN_DEL_PIPE_EQUAL,
    ZN_TOKEN_OP_SLASH, ZN_TOKEN_DEL_SLASH_EQUAL, ZN_TOKEN_OP_DBL_SLASH, ZN_TOKEN_DEL_DBL_SLASH_EQUAL,
    ZN_TOKEN_OP_PERCENT, ZN_TOKEN_DEL_PERCENT_EQUAL,
    ZN_TOKEN_OP_CARET, ZN_TOKEN_DEL_CARET_EQUAL,
    ZN_TOKEN_OP_AT, ZN_TOKEN_DEL_AT_EQUAL,
    ZN_TOKEN_DEL_EQUAL, ZN_TOKEN_OP_DBL_EQUAL,
};
// 22 starting characters plus 22 marked alternatives; "!" and "." sit last in tok_enc and have no
// entry.
static_assert(ZN_ARRAY_SIZE(tok_enc_kind) == 44);

inline bool is_end(zn_lexer_t *lex) { return lex->chr0 == 0; }
inline bool is_physical_newline(zn_lexer_t *lex) { return lex->chr0 == '\n'; }
inline bool is_char(zn_lexer_t *lex, uint32_t c) { return lex->chr0 == c; }
inline bool is_char_or(zn_lexer_t *lex, char a, char b) { return lex->chr0 == uint8_t(a) || lex->chr0 == uint8_t(b); }
inline bool is_char_following(zn_lexer_t *lex, char c) { return lex->chr1 == uint8_t(c); }
inline bool is_char_following_following(zn_lexer_t *lex, char c) { return lex->chr2 == uint8_t(c); }

// The newline is left out because skip_whitespace must test it separately: it may end a logical
// line.
inline bool chr_is_whitespace(uint32_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }
inline bool chr_is_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool chr_is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
inline bool chr_is_oct_digit(uint32_t c) { return c >= '0' && c <= '7'; }
inline bool chr_is_hex_digit(uint32_t c) {
    return chr_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// c must already have passed chr_is_hex_digit. Setting bit 0x20 folds upper case to lower, so 'B'
// (0x42) becomes 'b' (0x62) and gives 11.
inline uint32_t hex_digit_value(uint32_t c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}
// Name characters: letters, '_' and every byte from 0x80 (UTF-8 names); not a source NUL.
inline bool chr_is_name_start(uint32_t c) { return chr_is_letter(c) || c == '_' || (c >= 0x80 && c < CHR_NUL); }
inline bool chr_is_name_part(uint32_t c) { return chr_is_name_start(c) || chr_is_digit(c); }
inline bool chr_is_quote(uint32_t c) { return c == '\'' || c == '"'; }

// The byte a window character stands for in token text.
inline byte chr_byte(uint32_t c) { return static_cast<byte>(c == CHR_NUL ? 0 : c); }

// Moves the window on by one character, keeping line and column those of the new chr0. The fresh
// character enters at chr2, so an empty window needs three calls to fill.
void next_char(zn_lexer_t *lex) {
    // Position of the character being left.
    if (lex->chr0 == '\n') {
        // Counted when the newline is left, so the newline itself still belongs to the line it
        // ends.
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        // Columns count from 1 and tab stops lie 8 apart: a tab in column 1 or column 5 leads to
        // column 9, one in column 9 to column 17.
        lex->column = ((lex->column - 1) & ~size_t(7)) + 9;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    // Goes round a second time only for CR LF: the CR in chr1 has become the LF, so the LF just
    // read into chr2 is overwritten by the character after it.
    for (;;) {
        uint32_t c;
        // A non-zero index is the sign that injected text is pending; it is read before the reader
        // is asked again.
        if (lex->inject_chrs_idx != 0) {
            // Injected text never holds the end of input, so a zero byte there is a source NUL.
            byte b = static_cast<byte>(lex->inject_chrs.buf[lex->inject_chrs_idx++]);
            // The last injected byte is being handed out. Length and index go back to 0 together,
            // so the next call uses the reader and a later injection starts with an empty buffer.
            if (lex->inject_chrs_idx >= lex->inject_chrs.len) {
                lex->inject_chrs.len = 0;
                lex->inject_chrs_idx = 0;
            }
            c = b == 0 ? CHR_NUL : b;
        } else {
            int r = lex->reader.readbyte(lex->reader.data);
            if (r < 0) {
                c = 0;
            } else if (r == 0) {
                c = CHR_NUL;
            } else {
                c = static_cast<uint32_t>(r);
            }
        }
        lex->chr2 = static_cast<uint16_t>(c);
        // CR and CR LF both read as one LF.
        if (lex->chr1 == '\r') {
            lex->chr1 = '\n';
            if (lex->chr2 == '\n') {
                continue;
            }
        }
        break;
    }

    // Every non-empty source ends with a newline.
    if (lex->chr2 == 0 && lex->chr1 != 0 && lex->chr1 != '\n') {
        // A source holding just x therefore reads as x, newline, end. skip_whitespace can then
        // report the last logical line like the others, and an empty source stays empty.
        lex->chr2 = '\n';
    }
}

void indent_push(zn_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, lex->alloc_indent_level + 8);
        // Must stay equal to the real array size, because the next m_renew and the m_del in
        // zn_lexer_free are given it.
        lex->alloc_indent_level += 8;
    }
    lex->indent_level[lex->num_indent_level++] = static_cast<uint16_t>(indent);
}

// The stack is never empty: entry 0 holds indentation 0, and the dedent loop pops only while the
// line's indentation is below the top.
inline size_t indent_top(zn_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

inline void indent_pop(zn_lexer_t *lex) { lex->num_indent_level -= 1; }

// Skips white space, comments and line continuations. Returns true when it stopped at a newline
// that ends a logical line (only when stop_at_newline and no bracket is open).
bool skip_whitespace(zn_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                // The newline is left in chr0, so the caller can record its position before
                // consuming it with a second call.
                return true;
            }
            next_char(lex);
        } else if (chr_is_whitespace(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            // Stops short of the newline, so the outer loop still decides whether it ends the
            // logical line.
            next_char(lex);
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && is_char_following(lex, '\n')) {
            // Drops the backslash and the newline together, so the newline is never seen as a line
            // end. A backslash before anything else stops the skip and becomes an invalid token in
            // lex_operator.
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// Must be asked before chr_is_name_start, since a prefix such as the r of r"x" would also start a
// name. Prefixes are lower case only. A two-letter prefix and its quote use the whole
// three-character window.
bool is_string_or_bytes(zn_lexer_t *lex) {
    uint32_t c0 = lex->chr0;
    uint32_t c1 = lex->chr1;
    if (chr_is_quote(c0)) {
        return true;
    }
    if ((c0 == 'r' || c0 == 'u' || c0 == 'b' || c0 == 'f') && chr_is_quote(c1)) {
        return true;
    }
    if (((c0 == 'r' && (c1 == 'b' || c1 == 'f')) || (c0 == 'b' && c1 == 'r') || (c0 == 'f' && c1 == 'r')) &&
        chr_is_quote(lex->chr2)) {
        return true;
    }
    return false;
}

// Reads n hex digits after the escape letter into *value; false (the token becomes invalid) when
// a non-digit comes first (that character is consumed by the caller's loop).
bool get_hex(zn_lexer_t *lex, size_t n, uint32_t *value) {
    // On entry chr0 is the escape letter; on success it is the last digit, which the caller then
    // steps over. For \x41 v goes 4, then 0x41. Eight digits fill the 32 bits exactly.
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        next_char(lex);
        if (!chr_is_hex_digit(lex->chr0)) {
            return false;
        }
        v = (v << 4) | hex_digit_value(lex->chr0);
    }
    *value = v;
    return true;
}

// Collects one f-string replacement field's expression into fstring_args (chr0 is the first
// character after the '{'). On return chr0 is the ':', '}' or '!' that ends it (or the end).
void lex_fstring_field(zn_lexer_t *lex) {
    // Each expression gets its own brackets and a trailing comma, so a tuple such as {a, b} stays
    // one argument. f"{x+1:>4}" yields the text "{:>4}" and ends up as "{:>4}".format((x+1),).
    vstr_add_byte(&lex->fstring_args, '(');
    size_t start = lex->fstring_args.len;
    // Counts open square and curly brackets, so the ':' in a[1:2] or the '}' closing a dict is
    // taken as part of the expression.
    zn_int_t depth = 0;
    while (!is_end(lex)) {
        uint32_t c = lex->chr0;
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            // A '!' ends the expression only as a complete !r or !s conversion followed by ':' or
            // '}'. In a != b it is copied like any other character.
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, chr_byte(c));
        next_char(lex);
    }
    size_t len = lex->fstring_args.len - start;
    if (len > 0 && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // "expr=": the text and the '=' are printed before the value.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + start, len);
        // Done after the copy above, which needs the '='. For f"{x=}" the text becomes x={} and
        // the argument is (x).
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
        len -= 1;
    }
    // True for {} and also for {=}, whose '=' was just removed. Only the kind changes; lexing
    // continues so that the window still ends up past the literal.
    if (len == 0) {
        lex->tok_kind = ZN_TOKEN_MALFORMED_FSTRING;
    }
    vstr_add_byte(&lex->fstring_args, ')');
    vstr_add_byte(&lex->fstring_args, ',');
    // Only the brace is written here. The conversion, format spec and closing '}' are still in the
    // window and are copied by parse_string_literal as ordinary text.
    vstr_add_byte(&lex->vstr, '{');
}

// One literal's body, after the opening quote(s).
void parse_string_literal(zn_lexer_t *lex, bool is_raw, bool is_fstring, bool is_bytes, uint32_t quote, size_t num_quotes) {
    // Length of the current run of quote characters. In a triple-quoted literal a run of one or
    // two that is interrupted resets it to 0, and those quotes, already appended, stay as text.
    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || !is_physical_newline(lex)) && n_closing < num_quotes) {
        uint32_t c = lex->chr0;
        if (c == quote) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, static_cast<byte>(c));
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && c == '{') {
            next_char(lex);
            if (is_char(lex, '{')) {
                // Kept doubled, because the .format call made from the literal turns it into a
                // single brace.
                vstr_add_strn(&lex->vstr, "{{", 2);
                next_char(lex);
            } else {
                // Also reached from inside a format spec: in f"{x:{w}}" the second '{' starts
                // another field, giving "{:{}}" with the arguments (x) and (w).
                lex_fstring_field(lex);
            }
            continue;
        }
        if (c != '\\') {
            // Source bytes are copied unchanged, so multi-byte UTF-8 text passes through without
            // being decoded.
            vstr_add_byte(&lex->vstr, chr_byte(c));
            next_char(lex);
            continue;
        }
        // A backslash.
        next_char(lex);
        c = lex->chr0;
        if (c == 0) {
            // End of input: the literal is unterminated.
            break;
        }
        // In a raw literal both characters stay, and taking them as a pair keeps an escaped quote
        // from closing it: r"\"" holds a backslash and a quote.
        if (is_raw) {
            vstr_add_byte(&lex->vstr, '\\');
            vstr_add_byte(&lex->vstr, chr_byte(c));
            next_char(lex);
            continue;
        }
        uint32_t value = c;
        bool keep_backslash = false;
        switch (c) {
            case '\n':
                // Escaped newline: nothing.
                next_char(lex);
                // The newline is consumed before the loop condition can see it, so a single-quoted
                // literal may continue on the next line.
                continue;
            case '\\':
            case '\'':
            case '"':
                break;
            case 'a':
                value = 0x07;
                break;
            case 'b':
                value = 0x08;
                break;
            case 't':
                value = 0x09;
                break;
            case 'n':
                value = 0x0a;
                break;
            case 'v':
                value = 0x0b;
                break;
            case 'f':
                value = 0x0c;
                break;
            case 'r':
                value = 0x0d;
                break;
            case 'x':
                if (!get_hex(lex, 2, &value)) {
                    lex->tok_kind = ZN_TOKEN_INVALID;
                    next_char(lex);
                    continue;
                }
                break;
            case 'u':
            case 'U':
                if (is_bytes) {
                    keep_backslash = true;
                } else if (!get_hex(lex, c == 'u' ? 4 : 8, &value)) {
                    lex->tok_kind = ZN_TOKEN_INVALID;
                    next_char(lex);
                    continue;
                }
                break;
            case 'N':
                zn_raise_NotImplementedError(ZN_ERROR_TEXT("unicode name escapes"));
            default:
                if (chr_is_oct_digit(c)) {
                    value = c - '0';
                    // At most three octal digits. Peeking at chr1 leaves chr0 on the last digit,
                    // as the common step at the end expects. \101 gives 1, 8, 65.
                    for (int i = 0; i < 2 && chr_is_oct_digit(lex->chr1); i++) {
                        next_char(lex);
                        value = value * 8 + (lex->chr0 - '0');
                    }
                } else {
                    // An unknown escape is no error: "\q" stays two characters.
                    keep_backslash = true;
                }
                break;
        }
        if (keep_backslash) {
            vstr_add_byte(&lex->vstr, '\\');
            vstr_add_byte(&lex->vstr, chr_byte(c));
        } else if (is_bytes) {
            // Only an octal escape can get this high in bytes, as \777 is 511.
            if (value > 0xff) {
                lex->tok_kind = ZN_TOKEN_INVALID;
            } else {
                vstr_add_byte(&lex->vstr, static_cast<byte>(value));
            }
        } else {
            if (value > 0x10ffff) {
                lex->tok_kind = ZN_TOKEN_INVALID;
            } else {
                vstr_add_char(&lex->vstr, value);
            }
        }
        // Every escape that gets here has chr0 on its last character, so one step finishes it.
        next_char(lex);
    }
    // Reached at the end of input, or at a bare newline in a single-quoted literal. This replaces
    // any kind set earlier in the body.
    if (n_closing < num_quotes) {
        lex->tok_kind = ZN_TOKEN_LONELY_STRING_OPEN;
    }
    // The closing quotes were appended; they are not part of the text.
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// Moves the collected f-string arguments into the injection buffer, ahead of the look-ahead.
void inject_fstring_args(zn_lexer_t *lex) {
    // Closes the ".format(" opened in lex_strings. Later zn_lexer_to_next calls read the text as
    // ordinary source, so the parser sees a method call on the string.
    vstr_add_byte(&lex->fstring_args, ')');
    if (lex->inject_chrs_idx == 0) {
        // The look-ahead follows the injected text. The end of input is not stored: once the
        // injected bytes are used up the reader gives the end again.
        const uint32_t la[3] = {lex->chr0, lex->chr1, lex->chr2};
        for (uint32_t c : la) {
            if (c == 0) {
                break;
            }
            // The buffer is empty here, so these land at its start and the argument text inserted
            // at index 0 goes before them. A NUL is stored as a zero byte and turned back on
            // reading.
            vstr_add_byte(&lex->inject_chrs, chr_byte(c));
        }
    } else {
        // Nested: the three look-ahead characters are still in the buffer just before the index.
        lex->inject_chrs_idx -= 3;
    }
    size_t n = lex->fstring_args.len;
    // Inserted at the index, so the arguments are read first, then the old look-ahead, then
    // whatever was still pending.
    char *dest = vstr_ins_blank_bytes(&lex->inject_chrs, lex->inject_chrs_idx, n);
    memcpy(dest, lex->fstring_args.buf, n);
    // Length 0 tells lex_strings that the next f-string must begin a new ".format(".
    vstr_reset(&lex->fstring_args);

    // Refill the window from the injection buffer (it holds at least the argument text).
    uint32_t w[3] = {0, 0, 0};
    // Filled directly and not with next_char, which would move line and column although no source
    // was passed.
    for (uint32_t &c : w) {
        byte b = static_cast<byte>(lex->inject_chrs.buf[lex->inject_chrs_idx++]);
        c = b == 0 ? CHR_NUL : b;
        if (lex->inject_chrs_idx >= lex->inject_chrs.len) {
            // Not reached (the argument text is longer than the window), kept for safety.
            lex->inject_chrs.len = 0;
            lex->inject_chrs_idx = 0;
            break;
        }
    }
    lex->chr0 = w[0];
    lex->chr1 = static_cast<uint16_t>(w[1]);
    lex->chr2 = static_cast<uint16_t>(w[2]);
}

void lex_strings(zn_lexer_t *lex) {
    zn_token_kind_t kind = ZN_TOKEN_END; // undetermined
    // Set once per token: parse_string_literal only replaces it on an error, so an error in one
    // literal survives the literals joined after it.
    lex->tok_kind = ZN_TOKEN_END;
    // Joins adjacent literals into one token: "a" 'b' gives ab.
    do {
        bool is_raw = false;
        bool is_bytes = false;
        bool is_fstring = false;
        size_t n_prefix = 0;
        uint32_t c0 = lex->chr0;
        if (c0 == 'u') {
            n_prefix = 1;
        } else if (c0 == 'r') {
            is_raw = true;
            n_prefix = 1;
            if (lex->chr1 == 'b') {
                is_bytes = true;
                n_prefix = 2;
            } else if (lex->chr1 == 'f') {
                is_fstring = true;
                n_prefix = 2;
            }
        } else if (c0 == 'b') {
            is_bytes = true;
            n_prefix = 1;
            if (lex->chr1 == 'r') {
                is_raw = true;
                n_prefix = 2;
            }
        } else if (c0 == 'f') {
            is_fstring = true;
            n_prefix = 1;
            if (lex->chr1 == 'r') {
                is_raw = true;
                n_prefix = 2;
            }
        }
        zn_token_kind_t this_kind = is_bytes ? ZN_TOKEN_BYTES : ZN_TOKEN_STRING;
        if (kind == ZN_TOKEN_END) {
            kind = this_kind;
            lex->tok_kind = kind;
        } else if (kind != this_kind) {
            // str followed by bytes (or the reverse): a separate token; the parser rejects it.
            break;
        }
        for (size_t i = 0; i < n_prefix; i++) {
            next_char(lex);
        }
        uint32_t quote = lex->chr0;
        size_t num_quotes = 1;
        // In an empty "" the third character is no quote, so num_quotes stays 1 and the body
        // closes at once.
        if (lex->chr1 == quote && lex->chr2 == quote) {
            num_quotes = 3;
            next_char(lex);
            next_char(lex);
        }
        next_char(lex);
        // One call serves the whole run: f"{a}" f"{b}" becomes "{}{}".format((a),(b),). It is
        // added even when there are no fields, since doubled braces still need .format.
        if (is_fstring && lex->fstring_args.len == 0) {
            vstr_add_str(&lex->fstring_args, ".format(");
        }
        parse_string_literal(lex, is_raw, is_fstring, is_bytes, quote, num_quotes);
        // Inside brackets this crosses newlines, so literals on separate lines are joined; outside
        // them it stops at the newline and the loop ends.
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));

    if (lex->fstring_args.len > 0) {
        inject_fstring_args(lex);
    }
}

void lex_name(zn_lexer_t *lex) {
    lex->tok_kind = ZN_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, static_cast<byte>(lex->chr0));
        next_char(lex);
    } while (chr_is_name_part(lex->chr0));

    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < ZN_ARRAY_SIZE(tok_kw); i++) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = static_cast<zn_token_kind_t>(ZN_TOKEN_KW_FALSE + i);
            // __debug__ is replaced by True when the optimisation level is 0, otherwise by False,
            // so its own kind never leaves this function.
            if (lex->tok_kind == ZN_TOKEN_KW___DEBUG__) {
                lex->tok_kind = ZN_STATE_VM(zn_optimise_value) == 0 ? ZN_TOKEN_KW_TRUE : ZN_TOKEN_KW_FALSE;
            }
            break;
        } else if (cmp < 0) {
            // Sorted table: no later keyword can match.
            break;
        }
    }
}

// Collects characters without checking the digits: 12abc comes out as one integer token with that
// text.
void lex_number(zn_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = ZN_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = ZN_TOKEN_INTEGER;
        if (is_char(lex, '0') && (lex->chr1 == 'b' || lex->chr1 == 'B' || lex->chr1 == 'o' || lex->chr1 == 'O' ||
                                  lex->chr1 == 'x' || lex->chr1 == 'X')) {
            // Makes 'e' a plain digit. Otherwise 0x1e+2 would be taken as one number with an
            // exponent.
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, static_cast<byte>(lex->chr0));
    next_char(lex);
    for (;;) {
        uint32_t c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = ZN_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            // A sign belongs to the number only directly after the exponent letter: 1e-3 is one
            // token, 1-3 is three.
            if (is_char(lex, '+') || is_char(lex, '-')) {
                vstr_add_byte(&lex->vstr, static_cast<byte>(lex->chr0));
                next_char(lex);
            }
        } else if (chr_is_letter(c) || chr_is_digit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = ZN_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, static_cast<byte>(c));
            next_char(lex);
        } else if (c == '_') {
            // Underscores are dropped from the text, so 1_000 is stored as 1000.
            next_char(lex);
        } else {
            break;
        }
    }
}

void lex_operator(zn_lexer_t *lex) {
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    for (; *t != 0 && static_cast<uint32_t>(static_cast<byte>(*t)) != lex->chr0; t++) {
        // Steps over the mark and its character, so the '=' of an alternative is not mistaken for
        // the entry where '=' starts a token.
        if (*t == 'e' || *t == 'c') {
            t += 1;
        }
        tok_enc_index += 1;
    }
    // Consumed before the match is judged, so an unknown character still moves the lexer on.
    next_char(lex);
    if (*t == 0) {
        lex->tok_kind = ZN_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = ZN_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = ZN_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        // Two periods alone are no ellipsis; they come out as two separate period tokens.
        if (is_char(lex, '.') && is_char_following(lex, '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = ZN_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = ZN_TOKEN_DEL_PERIOD;
        }
    } else {
        // Walk the alternatives that follow the matched character.
        t += 1;
        size_t t_index = tok_enc_index;
        // t_index counts alternatives passed, tok_enc_index keeps the best match. For <<= the
        // start is 11; "e=" (12) fails, "c<" (13) matches and goes on, "e=" (14) matches and ends
        // the walk.
        while (*t == 'c' || *t == 'e') {
            t_index += 1;
            if (static_cast<uint32_t>(static_cast<byte>(t[1])) == lex->chr0) {
                next_char(lex);
                tok_enc_index = t_index;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                // The alternatives after a failed "c" only extend that longer token, so none can
                // apply.
                break;
            }
            t += 2;
        }
        lex->tok_kind = static_cast<zn_token_kind_t>(tok_enc_kind[tok_enc_index]);
        if (lex->tok_kind == ZN_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == ZN_TOKEN_DEL_BRACKET_OPEN ||
            lex->tok_kind == ZN_TOKEN_DEL_BRACE_OPEN) {
            // While this is above 0, skip_whitespace treats newlines as plain space, so no NEWLINE
            // or indentation tokens arise inside brackets.
            lex->nested_bracket_level += 1;
        } else if (lex->tok_kind == ZN_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == ZN_TOKEN_DEL_BRACKET_CLOSE ||
                   lex->tok_kind == ZN_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
    }
}

} // namespace

// Produces one token per call. The previous token's text is discarded first, so a caller must have
// used it before asking for the next.
void zn_lexer_to_next(zn_lexer_t *lex) {
    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    // Pending indentation goes out first, one token per call, before the line's first real token.
    // The window already stands on that token, so the skip above has nothing to do.
    if (lex->emit_dent < 0) {
        lex->tok_kind = ZN_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = ZN_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        lex->tok_kind = ZN_TOKEN_NEWLINE;
        // The newline, blank and comment lines, and the next line's indentation.
        skip_whitespace(lex, false);
        // Spaces from column 1, with tabs already rounded by next_char: one tab counts as 8. At
        // the end of input this is 0, so open blocks are closed before the end token.
        size_t num_spaces = lex->column - 1;
        if (num_spaces == indent_top(lex)) {
            // Same level.
        } else if (num_spaces > indent_top(lex)) {
            indent_push(lex, num_spaces);
            lex->emit_dent += 1;
        } else {
            // With levels 0, 4 and 8, a line at 0 pops twice and sets emit_dent to -2: NEWLINE
            // now, then two DEDENTs. A line at 2 pops as far and then mismatches 0.
            while (num_spaces < indent_top(lex)) {
                indent_pop(lex);
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                lex->tok_kind = ZN_TOKEN_DEDENT_MISMATCH;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = ZN_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        lex_strings(lex);
    } else if (chr_is_name_start(lex->chr0)) {
        lex_name(lex);
    } else if (chr_is_digit(lex->chr0) || (is_char(lex, '.') && chr_is_digit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

zn_lexer_t *zn_lexer_new(qstr src_name, zn_reader_t reader) {
    zn_lexer_t *lex = m_new_obj(zn_lexer_t);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    // The three priming next_char calls each add 1, wrapping through zero, so the first source
    // character gets column 1.
    lex->column = static_cast<size_t>(-2);
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = 10;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->inject_chrs, 0);
    lex->inject_chrs_idx = 0;
    vstr_init(&lex->fstring_args, 0);

    // Zeros make the priming calls take the plain column step, not the newline or tab one.
    lex->chr0 = 0;
    lex->chr1 = 0;
    lex->chr2 = 0;
    next_char(lex);
    next_char(lex);
    next_char(lex);

    // The first token is ready on return; callers look at it before calling zn_lexer_to_next.
    zn_lexer_to_next(lex);
    // Leading indentation of the first statement is reported as an unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != ZN_TOKEN_NEWLINE) {
        lex->tok_kind = ZN_TOKEN_INDENT;
    }
    return lex;
}

zn_lexer_t *zn_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    zn_reader_t reader;
    zn_reader_new_mem(&reader, reinterpret_cast<const byte *>(str), len, free_len);
    return zn_lexer_new(src_name, reader);
}

zn_lexer_t *zn_lexer_new_from_file(qstr filename) {
    zn_reader_t reader;
    zn_reader_new_file(&reader, filename);
    return zn_lexer_new(filename, reader);
}

void zn_lexer_free(zn_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    // The lexer holds its own copy of the reader and closes it here, whichever constructor made
    // it.
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->inject_chrs);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(zn_lexer_t, lex);
}
