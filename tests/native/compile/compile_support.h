// Shared set-up of the compiler tests: a fresh interpreter per test, compiling a source text,
// the code blocks and scope tables of the result, and a decoder of the instruction stream.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/scope.h"

namespace cmp_test {

// One identifier of a scope after slot numbering.
struct ident {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
};

// One scope as the hook saw it.
struct scope_info {
    std::string name;
    int kind;
    uint16_t scope_flags;
    uint16_t num_pos_args, num_kwonly_args, num_def_pos_args, num_locals, stack_size, exc_stack_size;
    std::map<std::string, ident> ids;
    std::vector<byte> block; // the whole code block
    // Parts of the block.
    zn_bytecode_prelude_t prelude;
    size_t prelude_len;            // signature and sizes
    std::vector<byte> code_info;   // n_info bytes
    std::vector<byte> cells;       // n_cell bytes
    std::vector<byte> bytecode;
};

// The identifier of a scope, or a failure (and an undecided entry) when it has none.
ident id_of(const scope_info &s, const std::string &name);

// The result of compiling a source.
struct compiled {
    std::vector<scope_info> scopes; // in compile order: the module first
    zn_obj_t error;                 // the SyntaxError (or other exception), or null
    std::string error_text;         // "SyntaxError: ..." of the error
    size_t error_line;
    std::string error_block;
    zn_module_context_t *context;
    zn_raw_code_t *raw_code;

    const scope_info &scope(const std::string &name) const;
    std::string qstr_at(size_t index) const; // the name at an index of the module's table
};

// Compiles src as a file (or with the given input kind); optimisation level as given.
compiled compile(const std::string &src, zn_parse_input_kind_t kind = ZN_PARSE_FILE_INPUT, int opt_level = 0);

// One decoded instruction.
struct insn {
    size_t offset;
    byte op;
    size_t len;
    bool has_label;
    bool label_long;     // the 2-byte label form
    zn_int_t target;     // absolute offset the label points to
    zn_int_t int_arg;    // signed small int operand, or the var-uint operand
};
// Decodes a whole bytecode stream; fails the test when an instruction runs past the end or a
// label points outside the stream or between instructions.
std::vector<insn> decode(const std::vector<byte> &bytecode);
// The opcodes of a stream in order.
std::vector<byte> opcodes(const std::vector<byte> &bytecode);

std::string hex(const std::vector<byte> &v);

class CompileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace cmp_test
