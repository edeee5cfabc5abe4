// The console line editor: history, completion and auto-indent.
#pragma once

#include "py/misc.h"

#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

void readline_init0(void);
// 0: Enter; 1, 2, 4, 5: Ctrl-A, B, D, E on an empty line; 3: Ctrl-C.
int readline(vstr_t *line, const char *prompt);
void readline_push_history(const char *line);
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
