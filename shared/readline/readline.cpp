// The console line editor.
//
// The edited part of the line starts at orig_line_len (earlier lines of a multi-line input come
// before it and are never touched). Output to the terminal assumes a VT100-style display where
// every character other than a UTF-8 continuation byte takes one column.
#include "shared/readline/readline.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"

enum {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

enum : uint8_t {
    AUTO_INDENT_ENABLED = 0x01,
    AUTO_INDENT_JUST_ADDED = 0x02,
};

typedef struct _readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    char last_nl;
    uint8_t auto_indent_state;
    const char *prompt;
} readline_t;

static readline_t rl;

// ---- Terminal output ----

void zn_hal_move_cursor_back(unsigned int n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        zn_hal_stdout_tx_strn("\b\b\b\b", n);
        return;
    }
    // ESC [ n D with n in decimal, however many digits it has.
    char buf[16];
    size_t i = sizeof(buf);
    buf[--i] = 'D';
    while (n > 0) {
        buf[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    buf[--i] = '[';
    buf[--i] = 27;
    zn_hal_stdout_tx_strn(buf + i, sizeof(buf) - i);
}

void zn_hal_erase_line_from_cursor(unsigned int n_chars_to_erase) {
    (void)n_chars_to_erase;
    zn_hal_stdout_tx_strn("\x1b[K", 3);
}

size_t count_cont_bytes(const char *start, const char *end) {
    size_t count = 0;
    for (const char *p = start; p < end; p++) {
        if (UTF8_IS_CONT(static_cast<byte>(*p))) {
            count++;
        }
    }
    return count;
}

// Columns that buf[from..to) takes on the terminal.
static unsigned int columns(size_t from, size_t to) {
    const char *buf = rl.line->buf;
    return static_cast<unsigned int>((to - from) - count_cont_bytes(buf + from, buf + to));
}

static void print_range(size_t from, size_t to) {
    if (to > from) {
        zn_hal_stdout_tx_strn(rl.line->buf + from, to - from);
    }
}

// The terminal's cursor stands at column of buf[print_from]: erase the rest of the screen line when
// the line got shorter, print from there to the end and go back to the editing cursor.
static void redraw_from(size_t print_from, size_t old_len) {
    if (rl.line->len < old_len) {
        zn_hal_erase_line_from_cursor(static_cast<unsigned int>(old_len - rl.line->len));
    }
    print_range(print_from, rl.line->len);
    zn_hal_move_cursor_back(columns(rl.cursor_pos, rl.line->len));
}

// Size of the character that starts at byte pos (its lead byte and continuation bytes).
static size_t char_size_at(size_t pos) {
    size_t n = 1;
    while (pos + n < rl.line->len && UTF8_IS_CONT(static_cast<byte>(rl.line->buf[pos + n]))) {
        n++;
    }
    return n;
}

// Size of the character that ends at byte pos (not going before the edited part).
static size_t char_size_before(size_t pos) {
    size_t n = 1;
    while (pos - n > rl.orig_line_len && UTF8_IS_CONT(static_cast<byte>(rl.line->buf[pos - n]))) {
        n++;
    }
    return n;
}

// ---- History ----

void readline_init0(void) {
    for (size_t i = 0; i < READLINE_HIST_SIZE; i++) {
        ZN_STATE_VM(readline_hist)[i] = nullptr;
    }
}

void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    const char *newest = ZN_STATE_VM(readline_hist)[0];
    if (newest != nullptr && strcmp(newest, line) == 0) {
        return;
    }
    size_t len = strlen(line);
    char *copy = static_cast<char *>(m_malloc_maybe(len + 1));
    if (copy == nullptr) {
        return; // no memory: the line is simply not remembered
    }
    memcpy(copy, line, len + 1);
    for (size_t i = READLINE_HIST_SIZE - 1; i > 0; i--) {
        ZN_STATE_VM(readline_hist)[i] = ZN_STATE_VM(readline_hist)[i - 1];
    }
    ZN_STATE_VM(readline_hist)[0] = copy;
}

// Replaces the edited part with text (a history entry, or nothing).
static void replace_edited_part(const char *text) {
    size_t old_len = rl.line->len;
    zn_hal_move_cursor_back(columns(rl.orig_line_len, rl.cursor_pos));
    rl.line->len = rl.orig_line_len;
    vstr_add_str(rl.line, text);
    rl.cursor_pos = rl.line->len;
    redraw_from(rl.orig_line_len, old_len);
}

// ---- Cursor movement ----

static void move_home(void) {
    zn_hal_move_cursor_back(columns(rl.orig_line_len, rl.cursor_pos));
    rl.cursor_pos = rl.orig_line_len;
}

static void move_end(void) {
    print_range(rl.cursor_pos, rl.line->len);
    rl.cursor_pos = rl.line->len;
}

static void move_right(void) {
    if (rl.cursor_pos < rl.line->len) {
        // One whole character, so that the cursor never lands inside a multi-byte character.
        size_t n = char_size_at(rl.cursor_pos);
        print_range(rl.cursor_pos, rl.cursor_pos + n);
        rl.cursor_pos += n;
    }
}

static void move_left(void) {
    if (rl.cursor_pos > rl.orig_line_len) {
        rl.cursor_pos -= char_size_before(rl.cursor_pos);
        zn_hal_move_cursor_back(1);
    }
}

static void delete_under_cursor(void) {
    if (rl.cursor_pos < rl.line->len) {
        size_t old_len = rl.line->len;
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_size_at(rl.cursor_pos));
        redraw_from(rl.cursor_pos, old_len);
    }
}

// ---- Editing ----

static void insert_bytes(const char *text, size_t n) {
    size_t old_len = rl.line->len;
    size_t at = rl.cursor_pos;
    char *p = vstr_ins_blank_bytes(rl.line, at, n);
    memcpy(p, text, n);
    rl.cursor_pos = at + n;
    redraw_from(at, old_len);
}

static void backspace(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t old_len = rl.line->len;
    // Within leading indentation a whole indent level goes at once.
    bool all_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
        if (rl.line->buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    size_t n;
    unsigned int cols;
    if (all_spaces && rl.cursor_pos - rl.orig_line_len >= 4) {
        n = 4;
        cols = 4;
    } else {
        n = char_size_before(rl.cursor_pos);
        cols = 1;
    }
    zn_hal_move_cursor_back(cols);
    rl.cursor_pos -= n;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
    redraw_from(rl.cursor_pos, old_len);
}

static void tab_key(void) {
    if (rl.line->len > 0 && rl.cursor_pos > 0 && unichar_isspace(static_cast<byte>(rl.line->buf[rl.cursor_pos - 1]))) {
        insert_bytes("    ", 4);
        return;
    }
    const char *compl_str = nullptr;
    size_t compl_len = zn_repl_autocomplete(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                                            &zn_plat_print, &compl_str);
    if (compl_len == 0) {
        return;
    }
    if (compl_len == SIZE_MAX) {
        // The candidates were printed on lines of their own: show the line again.
        zn_hal_stdout_tx_str(rl.prompt);
        print_range(rl.orig_line_len, rl.cursor_pos);
        redraw_from(rl.cursor_pos, rl.line->len);
        return;
    }
    insert_bytes(compl_str, compl_len);
}

static void insert_printable(int c) {
    byte b = static_cast<byte>(c);
    if (UTF8_IS_CONT(b)) {
        if (rl.utf8_cont_chars == 0) {
            return; // a continuation byte with no character to continue
        }
        vstr_ins_byte(rl.line, rl.cursor_pos, b);
        rl.cursor_pos++;
        if (--rl.utf8_cont_chars == 0) {
            // The character is complete: show it from its lead byte.
            size_t start = rl.cursor_pos - char_size_before(rl.cursor_pos);
            redraw_from(start, rl.line->len);
        }
        return;
    }
    if (b >= 0xc0) {
        if (b >= 0xf8) {
            return; // not a lead byte of UTF-8
        }
        rl.utf8_cont_chars = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
        vstr_ins_byte(rl.line, rl.cursor_pos, b);
        rl.cursor_pos++;
        return;
    }
    rl.utf8_cont_chars = 0;
    char ch = static_cast<char>(b);
    insert_bytes(&ch, 1);
}

static int process_normal_char(int c) {
    bool edited_part_empty = rl.line->len == rl.orig_line_len;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && edited_part_empty) {
        return c;
    }
    switch (c) {
        case CHAR_CTRL_A:
            move_home();
            return -1;
        case CHAR_CTRL_C:
            return c;
        case CHAR_CTRL_E:
            move_end();
            return -1;
        case CHAR_CTRL_B:
        case CHAR_CTRL_D:
            return -1;
        case '\r':
        case '\n': {
            rl.last_nl = static_cast<char>(c);
            zn_hal_stdout_tx_strn("\r\n", 2);
            vstr_null_terminated_str(rl.line);
            readline_push_history(rl.line->buf + rl.orig_line_len);
            return 0;
        }
        case 12: // Ctrl-L: clear the screen and show the line again
            zn_hal_stdout_tx_str("\x1b[;H\x1b[2J");
            zn_hal_stdout_tx_str(rl.prompt);
            print_range(rl.orig_line_len, rl.cursor_pos);
            redraw_from(rl.cursor_pos, rl.line->len);
            return -1;
        case 27:
            rl.escape_seq = ESEQ_ESC;
            return -1;
        case 8:
        case 127:
            backspace();
            return -1;
        case '\t':
            tab_key();
            return -1;
        default:
            break;
    }
    if (c < 32) {
        return -1;
    }
    insert_printable(c);
    return -1;
}

static void process_escape_char(int c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            return;
        case ESEQ_ESC_BRACKET:
            if (c >= '0' && c <= '9') {
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
                rl.escape_seq_buf[0] = static_cast<char>(c);
                return;
            }
            rl.escape_seq = ESEQ_NONE;
            switch (c) {
                case 'A': {
                    // An older history entry.
                    int next = rl.hist_cur + 1;
                    if (next < READLINE_HIST_SIZE && ZN_STATE_VM(readline_hist)[next] != nullptr) {
                        rl.hist_cur = next;
                        replace_edited_part(ZN_STATE_VM(readline_hist)[next]);
                    }
                    return;
                }
                case 'B':
                    // A newer entry, or the empty line after the newest.
                    if (rl.hist_cur >= 0) {
                        rl.hist_cur--;
                        replace_edited_part(rl.hist_cur >= 0 ? ZN_STATE_VM(readline_hist)[rl.hist_cur] : "");
                    }
                    return;
                case 'C':
                    move_right();
                    return;
                case 'D':
                    move_left();
                    return;
                case 'F':
                    move_end();
                    return;
                case 'H':
                    move_home();
                    return;
                default:
                    return;
            }
        case ESEQ_ESC_BRACKET_DIGIT:
            if (c >= '0' && c <= '9') {
                // A longer number: a key this editor does not know; its '~' is swallowed.
                rl.escape_seq_buf[0] = 0;
                return;
            }
            rl.escape_seq = ESEQ_NONE;
            if (c == '~') {
                switch (rl.escape_seq_buf[0]) {
                    case '1':
                    case '7':
                        move_home();
                        break;
                    case '3':
                        delete_under_cursor();
                        break;
                    case '4':
                    case '8':
                        move_end();
                        break;
                    default:
                        break;
                }
            }
            return;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
            return;
        default:
            rl.escape_seq = ESEQ_NONE;
            return;
    }
}

int readline_process_char(int c) {
    if (c == '\r' || c == '\n') {
        // The second byte of a CR LF (or LF CR) pair that ended the previous line.
        if (rl.escape_seq == ESEQ_NONE && rl.last_nl != 0 && rl.last_nl != c) {
            rl.last_nl = 0;
            return -1;
        }
    } else {
        rl.last_nl = 0;
    }

    if (rl.escape_seq != ESEQ_NONE) {
        rl.auto_indent_state &= static_cast<uint8_t>(~AUTO_INDENT_JUST_ADDED);
        process_escape_char(c);
        return -1;
    }

    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        rl.auto_indent_state &= static_cast<uint8_t>(~AUTO_INDENT_JUST_ADDED);
        if (c == '\t') {
            return -1;
        }
        if (c == ' ' && rl.line->len >= rl.orig_line_len + 3) {
            // Indentation typed (or pasted) after an automatic indent: keep one space of the
            // indent level, the typed spaces supply the rest.
            size_t old_len = rl.line->len;
            zn_hal_move_cursor_back(3);
            vstr_cut_tail_bytes(rl.line, 3);
            rl.cursor_pos = rl.line->len;
            redraw_from(rl.cursor_pos, old_len);
            return -1;
        }
    }
    return process_normal_char(c);
}

// Indents a continuation line like the line before it, one level deeper after a ':'.
static void readline_auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // The last line: from i to the final newline.
    size_t i = line->len - 1;
    while (i > 0 && line->buf[i - 1] != '\n') {
        i--;
    }
    size_t j = i;
    while (j < line->len && line->buf[j] == ' ') {
        j++;
    }
    size_t leading = j - i;
    if (j == line->len - 1 && i > 0) {
        // A blank line; after two blank lines the block ends and nothing is added.
        size_t k = i - 1; // the newline that ends the line before
        size_t p = k;
        while (p > 0 && line->buf[p - 1] != '\n') {
            p--;
        }
        bool prev_blank = true;
        for (size_t q = p; q < k; q++) {
            if (line->buf[q] != ' ') {
                prev_blank = false;
                break;
            }
        }
        if (prev_blank) {
            return;
        }
    }
    size_t levels = leading / 4;
    if (line->buf[line->len - 2] == ':') {
        levels++;
    }
    for (size_t n = 0; n < levels; n++) {
        vstr_add_strn(line, "    ", 4);
        zn_hal_stdout_tx_strn("    ", 4);
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.prompt = prompt;
    zn_hal_stdout_tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    readline_auto_indent();
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = zn_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
