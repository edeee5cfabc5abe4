// The getpass module: a line read from the console without echo.
#pragma once

#include "py/obj.h"
#include "py/print.h"

extern const zn_obj_module_t getpass_module;

// Writes the prompt to print (the console when null) and returns the typed line.
zn_obj_t shared_module_getpass_getpass(const char *prompt, const zn_print_t *print);
