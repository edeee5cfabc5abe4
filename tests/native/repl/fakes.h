// The scripted console and the fixed name world of the line-editor tests.
#pragma once

#include <string>
#include <vector>

#include "py/obj.h"

namespace repl_test {

// Everything the editor sent to the console since the last take_output().
std::string take_output();
// Bytes zn_hal_stdin_rx_chr hands out, in order.
void queue_input(const std::string &bytes);

// Interned names: number i (from 2) is names[i - 2]. Replaces the whole table.
void set_names(const std::vector<std::string> &names);
// Objects of the world: __main__ and one "module" object; each has a set of attribute names.
zn_obj_t main_obj();
zn_obj_t other_obj();
void set_attrs(zn_obj_t obj, const std::vector<std::string> &attrs);
// Names that are built-in modules.
void set_modules(const std::vector<std::string> &modules);
// The warnings action seen by the last attribute probe.
uintptr_t last_probe_warnings_action();

// History entries allocated so far fail once this many more allocations were made (-1: never).
void fail_allocations_after(int n);

void reset_world();

} // namespace repl_test
