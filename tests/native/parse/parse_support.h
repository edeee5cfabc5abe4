// Shared set-up of the lexer and parser tests: a fresh interpreter per test, a token-stream dump,
// a compact text form of parse trees, and parsing under a handler to see what was raised.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/lexer.h"
#include "py/parse.h"

namespace parse_test {

class Interp : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Name of a token kind as the lexer's enumeration spells it without the ZN_TOKEN_ prefix.
const char *token_name(unsigned kind);
const char *rule_name(unsigned rule_id);

// Every token of src, space separated: KIND, or KIND(text) for names, numbers and strings (bytes
// outside printable ASCII as \xNN). With positions, each token is followed by @line:column.
std::string lex_all(const std::string &src, bool positions = false);

// The tree in a compact form: rule nodes (rule child ...), - for an absent node, small ints as
// digits, identifiers bare, interned strings 'text', tokens as their kind name, constant objects
// in braces {repr}.
std::string tree_text(zn_parse_node_t pn);

// Parses src (zn_lexer_new_from_str_len + zn_parse) and gives the tree text, or, when it raised,
// "Type: message @line" (the line of the traceback entry the parser added).
std::string parse_text(const std::string &src, zn_parse_input_kind_t kind = ZN_PARSE_FILE_INPUT);

// The raised exception of parse_text's kind, or null.
zn_obj_t parse_raises(const std::string &src, zn_parse_input_kind_t kind = ZN_PARSE_FILE_INPUT);

std::string exception_text(zn_obj_t exc);

} // namespace parse_test
