// Load-time verification of code blocks from compiled-module (.zny) files: a block is run only when
// every instruction is known, every operand lies inside the block and indexes its table, every jump
// lands on an instruction, and on every path the value stack and the exception stack stay within
// the sizes the prelude declares, with the VM's own slots (iterators, with-exit pairs, unwind
// markers and destinations) used only by the instructions made for them.
#pragma once

#include "py/obj.h"

typedef struct _zn_bc_verify_t {
    size_t n_qstr;       // entries of the module's name table
    size_t n_obj;        // entries of the module's object table
    size_t n_children;   // raw codes in the block's child table
    size_t closed_cells; // leading positional parameters that hold cells (the closure's variables)
    uint8_t *child_closed; // out, n_children entries: the fewest cells a MAKE_CLOSURE gives each
                           // child (0 for MAKE_FUNCTION, 255 when no instruction makes it)
} zn_bc_verify_t;

// Refuses (ValueError "incompatible .zny file") a block that breaks any of the rules above;
// returns the block's scope flags.
unsigned zn_bc_verify(const byte *code, size_t len, zn_bc_verify_t *v);
