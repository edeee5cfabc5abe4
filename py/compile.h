// The compiler: a parse tree becomes the function object that runs the module.
#pragma once

#include "py/obj.h"
#include "py/parse.h"
#include "py/emitglue.h"

// Compiles every scope of the tree to bytecode and returns the module function (no defaults).
// Frees the parse tree and the scopes; raises the first SyntaxError met, with a traceback entry
// (source file, line, scope name).
zn_obj_t zn_compile(zn_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// Compiles without making the function: the module's raw code and its context (for tests and
// tools that look at the code blocks).
zn_raw_code_t *zn_compile_to_raw_code(zn_parse_tree_t *parse_tree, qstr source_file, bool is_repl, zn_module_context_t **context_out);

struct _scope_t;
// Called, when set, once each scope's code block is final, with the scope (its tables, slots and
// flags) and the block's size: lets the tests look at both before the scopes are freed. Null in
// the firmware.
extern void (*zn_compile_scope_hook)(const struct _scope_t *scope, const byte *code, size_t code_size);
