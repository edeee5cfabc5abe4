// Continuation and completion for the interactive prompt.
#include "py/repl.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// ---- Continuation ----

static bool str_startswith_word(const char *str, const char *head) {
    size_t i = 0;
    // A str shorter than head stops the loop at its terminator, so nothing beyond it is read. With
    // head "if", "if(" matches but "iffy" does not.
    for (; head[i] != '\0'; i++) {
        if (str[i] != head[i]) {
            return false;
        }
    }
    // The word must not run on into a longer identifier.
    return !unichar_isident(static_cast<byte>(str[i]));
}

static bool is_compound_keyword_start(const char *input) {
    static const char *const compound_keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    // A decorator needs the definition that follows it, so it counts as the start of a compound
    // statement.
    if (input[0] == '@') {
        return true;
    }
    for (const char *kw : compound_keywords) {
        if (str_startswith_word(input, kw)) {
            return true;
        }
    }
    return false;
}

// One pass tracks the open quote and the bracket depths, then the tests below decide in order. The
// early return for empty input also keeps the later read of i[-1] inside the string.
bool zn_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    bool starts_with_compound_keyword = is_compound_keyword_start(input);

    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE } in_quote = Q_NONE;
    int n_paren = 0;
    int n_brack = 0;
    int n_brace = 0;
    const char *i = input;
    for (; *i != '\0'; i++) {
        if (*i == '\'') {
            // The triple quote is tested first; otherwise ''' would open, close and reopen a
            // one-quote string. Inside a triple-quoted string a lone quote matches neither branch
            // and stays text.
            if ((in_quote == Q_NONE || in_quote == Q_3_SINGLE) && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = in_quote == Q_NONE ? Q_3_SINGLE : Q_NONE;
            } else if (in_quote == Q_NONE || in_quote == Q_1_SINGLE) {
                in_quote = in_quote == Q_NONE ? Q_1_SINGLE : Q_NONE;
            }
        } else if (*i == '"') {
            if ((in_quote == Q_NONE || in_quote == Q_3_DOUBLE) && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = in_quote == Q_NONE ? Q_3_DOUBLE : Q_NONE;
            } else if (in_quote == Q_NONE || in_quote == Q_1_DOUBLE) {
                in_quote = in_quote == Q_NONE ? Q_1_DOUBLE : Q_NONE;
            }
        } else if (*i == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            // Brackets count only outside strings. A surplus closer makes its depth negative,
            // which the tests for depths above zero do not take as a request for more input.
            switch (*i) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    // i points at the terminator and input is not empty.
    char last = i[-1];

    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    // An open one-quote string turns this test off: ("abc asks for no more lines on account of its
    // bracket, because such a string cannot span lines without a backslash.
    if (in_quote == Q_NONE && (n_paren > 0 || n_brack > 0 || n_brace > 0)) {
        return true;
    }
    if (last == '\\') {
        return true;
    }
    // A compound statement ends with an empty line.
    if (starts_with_compound_keyword && last != '\n') {
        // "if x:" and "if x:\n  y" both continue; "if x:\n  y\n", where an empty line was entered
        // last, is complete.
        return true;
    }
    return false;
}

// ---- Completion ----

// Warnings filter value that silences warnings while attributes are probed.
static constexpr uintptr_t WARNINGS_IGNORE_ACTION = 2;

static bool test_qstr(zn_obj_t obj, qstr name) {
    if (obj == ZN_OBJ_NULL) {
        // Module-name completion: a built-in module of either table.
        zn_obj_t key = ZN_OBJ_NEW_QSTR(name);
        return zn_map_lookup(const_cast<zn_map_t *>(&zn_builtin_module_map), key, ZN_MAP_LOOKUP) != nullptr ||
               zn_map_lookup(const_cast<zn_map_t *>(&zn_builtin_extensible_module_map), key, ZN_MAP_LOOKUP) != nullptr;
    }
    // Probing an attribute must not warn or raise.
    zn_obj_t saved_action = ZN_STATE_THREAD(warnings_action);
    // The setting is shared by the whole thread, so it is restored straight after the probe. An
    // exception escaping the call would skip the restore and leave warnings silenced.
    ZN_STATE_THREAD(warnings_action) = zn_obj_from_word(WARNINGS_IGNORE_ACTION);
    zn_obj_t dest[2];
    zn_load_method_protected(obj, name, dest, true);
    ZN_STATE_THREAD(warnings_action) = saved_action;
    return dest[0] != ZN_OBJ_NULL;
}

static size_t total_qstr_count(void) {
    const qstr_pool_t *pool = ZN_STATE_VM(last_pool);
    // The newest pool alone gives the total, since total_prev_len already covers the pools before
    // it. The result is one past the highest number in use.
    return pool->total_prev_len + pool->len;
}

// Finds the candidates for s[0..s_len) of obj: returns their number, the first one and the
// length common to all of them.
static size_t find_completions(const char *s_start, size_t s_len, zn_obj_t obj, size_t *match_len,
                               qstr *q_first, qstr *q_last) {
    size_t nqstr = total_qstr_count();
    size_t n = 0;
    *q_first = 0;
    *q_last = 0;
    *match_len = 0;
    // The bound was read before the loop, so names interned while probing are not visited.
    for (qstr q = 2; q < nqstr; ++q) {
        size_t d_len;
        const char *d_str = reinterpret_cast<const char *>(qstr_data(q, &d_len));
        // An empty prefix lists only the public names.
        if (s_len == 0 && d_len > 0 && d_str[0] == '_') {
            continue;
        }
        if (s_len > d_len || strncmp(s_start, d_str, s_len) != 0) {
            continue;
        }
        // The attribute probe comes last because it costs more than the text tests above.
        if (!test_qstr(obj, q)) {
            continue;
        }
        if (n == 0) {
            *q_first = q;
            *match_len = d_len;
        } else {
            const char *first = qstr_str(*q_first);
            // Both names share the typed prefix, so comparison starts after it. For "pr", "print"
            // and "property" differ at index 2 and the common length becomes 2; it can only shrink
            // with further candidates.
            size_t j = s_len;
            while (j < *match_len && j < d_len && first[j] == d_str[j]) {
                ++j;
            }
            *match_len = j;
        }
        *q_last = q;
        ++n;
    }
    return n;
}

// Repeats the tests of find_completions between its first and last match instead of storing a
// list, so both filters must change together.
static void print_completions(const zn_print_t *print, const char *s_start, size_t s_len, zn_obj_t obj,
                              qstr q_first, qstr q_last) {
    static constexpr size_t WORD_SLOT_LEN = 16;
    static constexpr size_t MAX_LINE_LEN = 4 * WORD_SLOT_LEN;
    size_t line_len = MAX_LINE_LEN; // the first word starts a new line
    for (qstr q = q_first; q <= q_last; ++q) {
        size_t d_len;
        const char *d_str = reinterpret_cast<const char *>(qstr_data(q, &d_len));
        if (s_len == 0 && d_len > 0 && d_str[0] == '_') {
            continue;
        }
        if (s_len > d_len || strncmp(s_start, d_str, s_len) != 0 || !test_qstr(obj, q)) {
            continue;
        }
        // Pads to the next 16-column slot with at least two spaces: from column 5 the gap is 11,
        // but from 15 it would be 1, so it becomes 17 and the word starts at column 32.
        size_t gap = (line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - line_len;
        if (gap < 2) {
            gap += WORD_SLOT_LEN;
        }
        if (line_len + gap + d_len <= MAX_LINE_LEN) {
            for (size_t j = 0; j < gap; ++j) {
                zn_print_str(print, " ");
            }
            zn_print_strn(print, d_str, d_len, 0, ' ', 0);
            line_len += gap + d_len;
        } else {
            // A word longer than a whole line also lands here and gets its own line uncut.
            zn_printf(print, "\n%s", d_str);
            line_len = d_len;
        }
    }
    zn_print_str(print, "\n");
}

size_t zn_repl_autocomplete(const char *str, size_t len, const zn_print_t *print, const char **compl_str) {
    // The dotted name at the end of the line.
    const char *org_str = str;
    const char *top = str + len;
    // Scans backwards to the first character that cannot belong to a dotted name: "x = foo.ba"
    // leaves "foo.ba". If there is none, str stays at the start of the line.
    for (size_t i = len; i > 0; --i) {
        char c = org_str[i - 1];
        if (!unichar_isalnum(static_cast<byte>(c)) && c != '_' && c != '.') {
            str = org_str + i;
            break;
        }
    }

    // Walk down the components before the last dot, from __main__.
    zn_obj_t obj = ZN_OBJ_FROM_PTR(&zn_module___main__);
    const char *s_start;
    size_t s_len;
    for (;;) {
        s_start = str;
        while (str < top && *str != '.') {
            ++str;
        }
        s_len = static_cast<size_t>(str - s_start);
        if (str == top) {
            break; // the last component: the prefix to complete
        }
        // This only searches, so mistyped names are not added to the pool. A component without a
        // number cannot be looked up as an attribute, which ends the completion.
        qstr q = qstr_find_strn(s_start, s_len);
        if (q == ZN_QSTR_NULL) {
            return 0;
        }
        zn_obj_t dest[2];
        zn_load_method_protected(obj, q, dest, true);
        if (dest[0] == ZN_OBJ_NULL) {
            return 0;
        }
        obj = dest[0];
        ++str; // skip the dot
    }

    // After "import ", module names are completed instead.
    if (len > 6 && strncmp(org_str, "import ", 7) == 0) {
        // Null makes test_qstr search the built-in module tables instead of an object's
        // attributes.
        obj = ZN_OBJ_NULL;
    }

    size_t match_len;
    qstr q_first, q_last;
    size_t n = find_completions(s_start, s_len, obj, &match_len, &q_first, &q_last);

    if (n == 0) {
        // A bare prefix of "import " completes to the keyword.
        static const char import_str[] = "import ";
        // The word must be the whole line, so "x.imp" does not qualify. "imp" has length 3 and
        // yields the 4 characters "ort ", including the space.
        if (s_start == org_str && s_len >= 1 && s_len <= 6 &&
            strncmp(s_start, import_str, s_len) == 0) {
            *compl_str = import_str + s_len;
            return sizeof(import_str) - 1 - s_len;
        }
        return 0;
    }

    // A single candidate has its full length as match_len, so a name already typed in full returns
    // 0. With several, the pointer runs into the first candidate's text beyond the common part, so
    // the caller must respect the returned count.
    if (n == 1 || match_len > s_len) {
        *compl_str = qstr_str(q_first) + s_len;
        return match_len - s_len;
    }

    print_completions(print, s_start, s_len, obj, q_first, q_last);
    return SIZE_MAX;
}
