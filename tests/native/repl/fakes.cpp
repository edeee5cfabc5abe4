// Stand-ins for what the editor and the completion rules use from the rest of the firmware: the
// console, the collected heap (plain malloc), the interpreter state, interned names, attribute
// lookup and the module tables.
#include "fakes.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "py/objmodule.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

// Console output from every path collects in one string that take_output empties, while input
// comes from a queue of single bytes the test fills beforehand. Name numbers are positions in
// g_names, and both the attribute probe and the module lookup turn a number back into text before
// consulting their own sets. All of this state is global, so a test calls reset_world first and
// then scripts names, attributes, modules and input.
zn_state_ctx_t zn_state_ctx;

namespace {
std::string g_output;
std::deque<int> g_input;
std::vector<std::string> g_names;
std::map<zn_obj_t, std::set<std::string>> g_attrs;
std::set<std::string> g_modules;
// Overwritten by each attribute probe and left alone by reset_world.
uintptr_t g_probe_action;
// Negative means no limit, zero means the next m_malloc_maybe fails, and a positive value counts
// down.
int g_alloc_budget = -1;
alignas(8) zn_obj_base_t g_other_object;
// A pool record with room for the count only (the names themselves come from g_names).
qstr_pool_t g_pool;
} // namespace

const zn_obj_module_t zn_module___main__ = {{nullptr}, nullptr};
// Both tables stay empty: zn_map_lookup tells them apart by address alone.
const zn_map_t zn_builtin_module_map = {};
const zn_map_t zn_builtin_extensible_module_map = {};

namespace repl_test {
std::string take_output() {
    std::string s;
    s.swap(g_output);
    return s;
}
// Going through unsigned char keeps bytes above 0x7F positive: 0xC3 is queued as 195, not -61.
void queue_input(const std::string &bytes) {
    for (unsigned char c : bytes) {
        g_input.push_back(c);
    }
}
// The pool length counts the two unused numbers 0 and 1, so three names give a length of 5 and
// valid numbers 2 to 4. Pointers handed out earlier by qstr_str or qstr_data must not be used
// after this call.
void set_names(const std::vector<std::string> &names) {
    g_names = names;
    g_pool.total_prev_len = 0;
    g_pool.len = names.size() + 2;
    zn_state_ctx.vm.last_pool = &g_pool;
}
zn_obj_t main_obj() { return ZN_OBJ_FROM_PTR(&zn_module___main__); }
zn_obj_t other_obj() { return ZN_OBJ_FROM_PTR(&g_other_object); }
void set_attrs(zn_obj_t obj, const std::vector<std::string> &attrs) {
    g_attrs[obj] = std::set<std::string>(attrs.begin(), attrs.end());
}
void set_modules(const std::vector<std::string> &modules) { g_modules = std::set<std::string>(modules.begin(), modules.end()); }
uintptr_t last_probe_warnings_action() { return g_probe_action; }
void fail_allocations_after(int n) { g_alloc_budget = n; }
void reset_world() {
    g_output.clear();
    g_input.clear();
    g_attrs.clear();
    g_modules.clear();
    g_alloc_budget = -1;
    set_names({});
    for (auto &h : zn_state_ctx.vm.readline_hist) {
        h = nullptr;
    }
}
} // namespace repl_test

// ---- Console ----
void zn_hal_stdout_tx_strn(const char *str, size_t len) { g_output.append(str, len); }
void zn_hal_stdout_tx_str(const char *str) { g_output.append(str); }
// Puts '\r' before a bare '\n' and leaves an existing pair alone: "a\nb\r\n" becomes "a\r\nb\r\n".
// Only bytes of the same call are examined.
void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            g_output += "\r\n";
        } else {
            g_output += str[i];
        }
    }
}
// Aborts on an empty queue instead of waiting, so a script must include the key that ends the
// read.
int zn_hal_stdin_rx_chr(void) {
    if (g_input.empty()) {
        fprintf(stderr, "test console: input exhausted\n");
        abort();
    }
    int c = g_input.front();
    g_input.pop_front();
    return c;
}
static void plat_strn(void *, const char *str, size_t len) { zn_hal_stdout_tx_strn_cooked(str, len); }
const zn_print_t zn_plat_print = {nullptr, plat_strn};

int zn_print_str(const zn_print_t *print, const char *str) {
    print->print_strn(print->data, str, strlen(str));
    return static_cast<int>(strlen(str));
}
int zn_print_strn(const zn_print_t *print, const char *str, size_t len, unsigned int, char, int) {
    print->print_strn(print->data, str, len);
    return static_cast<int>(len);
}
int zn_vprintf(const zn_print_t *print, const char *fmt, va_list args) {
    char buf[512];
    int n = vsnprintf(buf, sizeof(buf), fmt, args);
    // Sends strlen(buf) rather than n, because n is the full formatted length and can exceed the
    // 511 bytes that fit.
    print->print_strn(print->data, buf, strlen(buf));
    return n;
}
int zn_printf(const zn_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = zn_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// ---- Heap ----
void *m_malloc(size_t n) { return calloc(1, n ? n : 1); }
// With a budget of 2, two calls succeed and the third returns null; the budget then stays at 0, so
// later calls fail too until it is set again. The other allocators ignore it.
void *m_malloc_maybe(size_t n) {
    if (g_alloc_budget == 0) {
        return nullptr;
    }
    if (g_alloc_budget > 0) {
        g_alloc_budget--;
    }
    // A zero size is raised to 1, since calloc(1, 0) may return null and look like a failed
    // allocation.
    return calloc(1, n ? n : 1);
}
void *m_realloc(void *p, size_t n) { return realloc(p, n ? n : 1); }
void m_free(void *p) { free(p); }
void m_malloc_fail(size_t) { abort(); }
void zn_raise_msg(const zn_obj_type_t *, zn_rom_error_text_t) { abort(); }
const zn_obj_type_t zn_type_RuntimeError = {};

// ---- Interned names ----
static const std::string *name_of(qstr q) {
    if (q < 2 || q - 2 >= g_names.size()) {
        return nullptr;
    }
    return &g_names[q - 2];
}
const byte *qstr_data(qstr q, size_t *len) {
    const std::string *s = name_of(q);
    *len = s ? s->size() : 0;
    return reinterpret_cast<const byte *>(s ? s->c_str() : "");
}
const char *qstr_str(qstr q) {
    const std::string *s = name_of(q);
    return s ? s->c_str() : "";
}
// Zero means not found and cannot clash with a real name, whose number is at least 2. Among
// duplicates the lowest number wins.
qstr qstr_find_strn(const char *str, size_t len) {
    for (size_t i = 0; i < g_names.size(); i++) {
        if (g_names[i] == std::string(str, len)) {
            return i + 2;
        }
    }
    return 0;
}

// ---- Attributes and modules ----
void zn_load_method_protected(zn_obj_t obj, qstr attr, zn_obj_t *dest, bool catch_all_exc) {
    (void)catch_all_exc;
    // Recorded before the lookup, so a probe for a missing attribute updates it too.
    g_probe_action = zn_obj_word(zn_state_ctx.thread.warnings_action);
    // Both slots are cleared first; a null dest[0] is how a missing attribute shows.
    dest[0] = ZN_OBJ_NULL;
    dest[1] = ZN_OBJ_NULL;
    auto it = g_attrs.find(obj);
    const std::string *name = name_of(attr);
    if (it != g_attrs.end() && name != nullptr && it->second.count(*name)) {
        // Attribute "mod" of __main__ is the other object; everything else is a small int.
        dest[0] = *name == "mod" ? repl_test::other_obj() : ZN_OBJ_NEW_SMALL_INT(1);
    }
}
// A hit returns one shared element that is never filled in, so only null or non-null carries
// meaning. For the two module tables the index must be an interned-name object; any other map
// returns null before the index is decoded.
zn_map_elem_t *zn_map_lookup(zn_map_t *map, zn_obj_t index, zn_map_lookup_kind_t) {
    static zn_map_elem_t found;
    if (map != &zn_builtin_module_map && map != &zn_builtin_extensible_module_map) {
        return nullptr;
    }
    const std::string *name = name_of(ZN_OBJ_QSTR_VALUE(index));
    // The first table holds every module here; the second none.
    if (map == &zn_builtin_module_map && name != nullptr && g_modules.count(*name)) {
        return &found;
    }
    return nullptr;
}
