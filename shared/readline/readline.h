// The console line editor: echo, VT100 cursor and editing keys, history of the last eight lines,
// completion with Tab and automatic indentation of continuation lines.
#pragma once

#include "py/misc.h"

#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

// Number of lines the history keeps (newest first, in the interpreter state).
#define READLINE_HIST_SIZE (8)

// Forgets the history (at the start of every run).
void readline_init0(void);
// Reads one line from the console into line (which may already hold earlier lines of a
// multi-line input; only what follows them is edited). Returns 0 when Enter ended the line (the
// buffer holds it without the newline); 1, 2, 4, 5 for Ctrl-A, B, D, E typed while the edited part
// is empty; 3 for Ctrl-C.
int readline(vstr_t *line, const char *prompt);
// Adds a line to the history unless it is empty or equal to the newest entry.
void readline_push_history(const char *line);

// The editor in steps, for callers that feed it bytes themselves: readline_init prints the prompt
// (and any automatic indentation); readline_process_char returns -1 to go on, else a result as
// readline gives.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);

// Moves the terminal's cursor n columns left.
void zn_hal_move_cursor_back(unsigned int n);
// Erases from the cursor to the end of the terminal line.
void zn_hal_erase_line_from_cursor(unsigned int n_chars_to_erase);
// Number of UTF-8 continuation bytes in [start, end).
size_t count_cont_bytes(const char *start, const char *end);
