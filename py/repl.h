// Services of the interactive prompt: whether the input so far needs continuation lines, and
// completion of the dotted name at the end of a line.
#pragma once

#include "py/misc.h"
#include "py/print.h"

// input: every line so far joined with '\n', NUL-terminated.
bool zn_repl_continue_with_input(const char *input);

// Completes the dotted name that ends str[0..len). Returns the number of characters to insert
// (then *compl_str points at them), 0 for nothing, or SIZE_MAX when several candidates were
// printed to print.
size_t zn_repl_autocomplete(const char *str, size_t len, const zn_print_t *print, const char **compl_str);
