// The .zny loader's verifier against the real compiler: programs compiled here are written out as
// .zny files (the file format byte for byte), loaded back and run; each must give the result the
// directly compiled program gives. Every single-byte change of those files (a bounded sample) must
// then load cleanly or be refused with "incompatible .zny file", and what loads must run without
// crashing the firmware.
#include "compile_support.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/qstr.h"

using namespace cmp_test;

namespace {

// Turns compiled programs into .zny bytes in memory, loads them through zn_raw_code_load and
// checks the outcome. to_zny first walks the tree of raw codes to size the name and constant
// tables, then writes header, tables and nested blocks; load reads the bytes back, runs them on
// request and returns an exception as a value. The tests use this pair for sound files, for files
// with one broken block and for randomly changed ones, and is_incompatible separates a refusal by
// the loader from an exception of the program itself. A separate test hands wrong arguments
// straight to the function and closure makers.
class ZnyVerify : public CompileTest {};

// Programs with every kind of block the compiler makes: each leaves its result in r.
const char *const PROGRAMS[] = {
    "r = [i * i for i in range(5)] + [len({j: j for j in 'ab'}), len({k for k in (1, 1, 2)})]",
    "def f(a, *b, c=5, **d):\n return (a, b, c, sorted(d))\nr = f(1, 2, 3, c=4, z=6)",
    "def mk():\n n = 0\n def inc():\n  nonlocal n\n  n += 1\n  return n\n return inc\ni = mk()\ni()\nr = i()",
    "class A:\n def m(self):\n  return 'A'\nclass B(A):\n def m(self):\n  return 'B' + super().m()\nr = B().m()",
    "def g():\n yield 1\n yield from [2, 3]\nr = list(g()) + list(x * 2 for x in range(3))",
    "r = []\nfor i in range(3):\n try:\n  if i == 1:\n   continue\n  r.append(i)\n finally:\n  r.append('f')\n",
    "def f():\n try:\n  return 1\n finally:\n  r.append(2)\nr = []\nr.append(f())",
    "r = []\ntry:\n raise ValueError('x')\nexcept ValueError as e:\n r.append(str(e))\nexcept TypeError:\n pass\nelse:\n r.append(0)\n",
    "class M:\n def __enter__(self):\n  return 5\n def __exit__(self, *a):\n  r.append(a[0] is None)\n  return True\n"
    "r = []\nwith M() as v:\n r.append(v)\nwith M():\n raise KeyError\nfor i in range(2):\n with M():\n  break\n",
    "r = 0\nwhile True:\n r += 1\n if r > 3:\n  break\nelse:\n r = -1\nr = (r, 1 < 2 < 3, 'a' not in 'bc', -7 // 2)",
    "a, *b, c = range(5)\nx = {'k': (1, 2.5, 'abc', b'xy', None, ..., 2 ** 70, 3j)}\nr = (a, b, c, x)",
    "def outer():\n v = []\n for i in range(3):\n  try:\n   try:\n    v.append(i)\n    if i == 2:\n     return v\n   finally:\n    v.append('in')\n"
    "  finally:\n   v.append('out')\nr = outer()",
    "import sys\nfrom sys import path as p\ndel p\nd = {}\nd['a'] = 1\ndel d['a']\nclass O: pass\no = O()\no.x = 1\ndel o.x\n"
    "r = (len(d), hasattr(o, 'x'), [k for k in (lambda *a, **k: k)(1, q=2)], sorted(set('abc')))",
    "def gen():\n try:\n  for i in range(3):\n   try:\n    yield i\n   except KeyError:\n    continue\n finally:\n  log.append('closed')\n"
    "log = []\ng = gen()\nv = [next(g), g.throw(KeyError)]\ng.close()\nr = (v, log)",
    "class M:\n def __enter__(self):\n  return self\n def __exit__(self, *a):\n  return False\n"
    "def f(n):\n for i in range(n):\n  with M():\n   if i == 1:\n    return i\n return -1\nr = [f(0), f(3)]",
    "def f(*args, **kw):\n return (args, sorted(kw.items()))\na = [1, 2]\nk = {'x': 1}\n"
    "r = (f(*a, 3, *a, y=2, **k), [[j * i for j in range(i)] for i in range(3)], {i: {j for j in 'ab'} for i in (1,)})",
    "g = 0\ndef outer():\n global g\n x = 1\n def mid():\n  y = x + 1\n  def inner():\n   return x + y\n  return inner\n"
    " g = mid()()\n return g\nr = (outer(), g, f'{g:>4}|{g!r}')",
};

std::string repr_of(zn_obj_t o) {
    std::string out;
    zn_print_t p = {&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    zn_obj_print_helper(&p, o, PRINT_REPR);
    return out;
}

// ---- Writing a .zny file from compiled raw codes ----

void put_uint(std::string &out, size_t v) {
    // Seven bits go into each byte, highest group first, with the top bit set on every byte but
    // the last. For 300 the last byte is 0x2c, then 300 >> 7 = 2 puts 0x82 in front, giving 82 2c.
    // Zero still writes one byte, 00.
    std::string groups(1, static_cast<char>(v & 0x7f));
    for (v >>= 7; v != 0; v >>= 7) {
        groups.insert(groups.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    }
    out += groups;
}

// No terminator is written here. put_obj adds the zero byte itself after strings and bytes, but
// not after numbers.
void put_text(std::string &out, const char *s, size_t n) {
    put_uint(out, n);
    out.append(s, n);
}

// Writes one tag byte and then the payload, recursing for tuples. The singletons are matched by
// identity first and are a bare tag. For example, 'abc' becomes 05 03 61 62 63 00, and (1, 2.5)
// becomes 0a 02, then 07 01 31, then 08 03 32 2e 35.
void put_obj(std::string &out, zn_obj_t o) {
    if (o == zn_const_none || o == zn_const_false || o == zn_const_true || o == zn_const_ellipsis) {
        out += static_cast<char>(o == zn_const_none ? 1 : o == zn_const_false ? 2 : o == zn_const_true ? 3 : 4);
    } else if (zn_obj_is_str(o) || zn_obj_is_type(o, &zn_type_bytes)) {
        size_t n;
        const char *s = zn_obj_str_get_data(o, &n);
        out += static_cast<char>(zn_obj_is_str(o) ? 5 : 6);
        put_text(out, s, n);
        out += '\0';
    } else if (zn_obj_is_type(o, &zn_type_tuple)) {
        size_t n;
        zn_obj_t *items;
        zn_obj_tuple_get(o, &n, &items);
        out += '\x0a';
        put_uint(out, n);
        for (size_t i = 0; i < n; i++) {
            put_obj(out, items[i]);
        }
    } else {
        // Numbers travel as their repr text, so an integer as large as 2 ** 70 needs no format of
        // its own. Whatever is neither int nor float gets tag 9, which in these programs is the
        // complex constant 3j.
        std::string text = repr_of(o);
        out += static_cast<char>(zn_obj_is_int(o) ? 7 : zn_obj_is_float(o) ? 8 : 9);
        put_text(out, text.data(), text.size());
    }
}

// The length of a compiled block: the compile hook saw every block with its size.
size_t block_len(const compiled &r, const byte *code) {
    for (const scope_info &s : r.scopes) {
        // Blocks are matched by their bytes, not by address, because the hook's record holds its
        // own copy of each block.
        if (memcmp(s.block.data(), code, s.block.size()) == 0) {
            return s.block.size();
        }
    }
    // The failure is only recorded and the run goes on with length 0, for which scope_of normally
    // falls back to the first scope.
    ADD_FAILURE() << "a block the hook did not see";
    return 0;
}

// Sizes of the two tables that all blocks of a module share. Both are kept as highest index seen
// plus one, because the file stores the entries densely from index 0.
struct tables {
    size_t n_qstr = 1, n_obj = 0;
};

// Children, names and constants a block uses (its instructions and code info).
size_t scan_block(const scope_info &s, tables &t) {
    size_t n_children = 0;
    size_t p = 0;
    // The code info starts with one name index ahead of the parameters, then one for each
    // positional and keyword-only parameter. For f(a, *b, c=5, **d) that makes 1 + 1 + 1 = 3
    // entries.
    for (size_t i = 0; i < 1u + s.prelude.n_pos_args + s.prelude.n_kwonly_args; i++) {
        size_t v = 0;
        byte b;
        // Reads back the encoding that put_uint writes: 82 2c gives 2, then (2 << 7) | 0x2c = 300.
        do {
            b = s.code_info[p++];
            v = (v << 7) | (b & 0x7f);
        } while (b & 0x80);
        t.n_qstr = std::max(t.n_qstr, v + 1);
    }
    for (const insn &in : decode(s.bytecode)) {
        size_t arg = static_cast<size_t>(in.int_arg);
        // This relies on the opcodes from LOAD_CONST_STRING to IMPORT_FROM being one unbroken run
        // whose argument is a name index. An opcode of another kind placed in that range would
        // inflate the name table.
        if (in.op >= ZN_BC_LOAD_CONST_STRING && in.op <= ZN_BC_IMPORT_FROM) {
            t.n_qstr = std::max(t.n_qstr, arg + 1);
        } else if (in.op == ZN_BC_LOAD_CONST_OBJ) {
            t.n_obj = std::max(t.n_obj, arg + 1);
        } else if (in.op == ZN_BC_MAKE_FUNCTION || in.op == ZN_BC_MAKE_FUNCTION_DEFARGS || in.op == ZN_BC_MAKE_CLOSURE ||
                   in.op == ZN_BC_MAKE_CLOSURE_DEFARGS) {
            // Child indices count from 0 anew in each block, unlike names and constants, so the
            // number is returned to the caller and not gathered in t.
            n_children = std::max(n_children, arg + 1);
        }
    }
    return n_children;
}

// Two blocks with identical bytes both resolve to the first match. That does no harm to the
// writer, which takes only bytes, prelude and decoded instructions from the scope and gets the
// children from the raw code.
const scope_info &scope_of(const compiled &r, const byte *code) {
    size_t n = block_len(r, code);
    for (const scope_info &s : r.scopes) {
        if (s.block.size() == n && memcmp(s.block.data(), code, n) == 0) {
            return s;
        }
    }
    return r.scopes[0];
}

// The whole tree has to be scanned before anything is written, since the table sizes stand near
// the start of the file and a nested function may use the highest index.
void scan_tree(const compiled &r, const zn_raw_code_t *rc, tables &t) {
    size_t n = scan_block(scope_of(r, rc->fun_data), t);
    for (size_t i = 0; i < n; i++) {
        scan_tree(r, rc->children[i], t);
    }
}

void put_raw_code(std::string &out, const compiled &r, const zn_raw_code_t *rc) {
    const scope_info &s = scope_of(r, rc->fun_data);
    // The tables were already sized by scan_tree; this second scan is made only for the number of
    // children.
    tables unused;
    size_t n_children = scan_block(s, unused);
    // The block length sits above three low bits, and the bit of value 4 says that a child count
    // follows. A 20-byte block with children gives 160 | 4 = 164, written as 81 24.
    put_uint(out, (s.block.size() << 3) | (n_children != 0 ? 4 : 0));
    out.append(reinterpret_cast<const char *>(s.block.data()), s.block.size());
    if (n_children != 0) {
        put_uint(out, n_children);
        for (size_t i = 0; i < n_children; i++) {
            put_raw_code(out, r, rc->children[i]);
        }
    }
}

std::string to_zny(const compiled &r) {
    tables t;
    scan_tree(r, r.raw_code, t);
    // The length is passed explicitly because the header contains a zero byte, at which a plain C
    // string would end.
    std::string out("V\x06\x00\x1f", 4);
    put_uint(out, t.n_qstr);
    put_uint(out, t.n_obj);
    for (size_t i = 0; i < t.n_qstr; i++) {
        qstr q = r.context->constants.qstr_table[i];
        if (q < ZN_QSTR_STATIC_COUNT) {
            // The low bit tells the two forms apart. A static name is just its number with the bit
            // set, so number 5 is written as 0b. Other names carry their doubled length and text,
            // so "ab" is written as 04 61 62 00.
            put_uint(out, (q << 1) | 1);
        } else {
            size_t n;
            const byte *s = qstr_data(q, &n);
            put_uint(out, n << 1);
            out.append(reinterpret_cast<const char *>(s), n);
            out += '\0';
        }
    }
    for (size_t i = 0; i < t.n_obj; i++) {
        put_obj(out, r.context->constants.obj_table[i]);
    }
    // The code comes last, so the block of a module without children forms the tail of the file.
    // The tests that patch bytes find it by counting back from the end.
    put_raw_code(out, r, r.raw_code);
    return out;
}

// ---- Loading and running ----

struct load_job {
    const std::string *data;
    // When false, load stops after zn_raw_code_load, so only the loader's checks are exercised and
    // result is left as it was.
    bool run;
    zn_obj_t result; // r after the run
};

// Loads (and runs) one file; the outcome is null, or the exception it raised.
zn_obj_t load(load_job *job) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_dict_t *globals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(zn_obj_new_dict(0)));
        zn_module_context_t *context = zn_obj_malloc<zn_module_context_t>(&zn_type_module);
        context->module.globals = globals;
        zn_compiled_module_t cm;
        cm.context = context;
        zn_reader_t reader;
        zn_reader_new_mem(&reader, reinterpret_cast<const byte *>(job->data->data()), job->data->size(), 0);
        zn_raw_code_load(&reader, &cm);
        if (job->run) {
            // The module's top-level code stores its names in the current locals, so both dicts
            // are pointed at the fresh one, where r is looked up afterwards.
            zn_obj_dict_t *old_globals = zn_globals_get(), *old_locals = zn_locals_get();
            zn_globals_set(globals);
            zn_locals_set(globals);
            zn_obj_t fun = zn_make_function_from_proto_fun(cm.rc, context, nullptr);
            zn_call_function_0(fun);
            zn_globals_set(old_globals);
            zn_locals_set(old_locals);
            zn_map_elem_t *e = zn_map_lookup(&globals->map, ZN_OBJ_NEW_QSTR(qstr_from_str("r")), ZN_MAP_LOOKUP);
            job->result = e != nullptr ? e->value : ZN_OBJ_NULL;
        }
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    // A refusal by the loader and an exception from the running program both arrive here; callers
    // tell them apart with is_incompatible.
    return static_cast<zn_obj_t>(nlr.ret_val);
}

struct exec_job {
    const char *src;
    zn_obj_t result;
};

// Gives the reference result: the same source compiled and run directly, with no file in between.
zn_obj_t exec_src(exec_job *job) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_dict_t *globals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(zn_obj_new_dict(0)));
        zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, job->src, strlen(job->src), 0);
        zn_parse_compile_execute(lex, ZN_PARSE_FILE_INPUT, globals, globals);
        zn_map_elem_t *e = zn_map_lookup(&globals->map, ZN_OBJ_NEW_QSTR(qstr_from_str("r")), ZN_MAP_LOOKUP);
        job->result = e != nullptr ? e->value : ZN_OBJ_NULL;
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    return static_cast<zn_obj_t>(nlr.ret_val);
}

bool is_incompatible(zn_obj_t exc) {
    // Null must be ruled out first, since the type of the exception is taken next. Comparing the
    // full text as well keeps a ValueError raised by a program, such as ValueError('x'), from
    // counting as a refusal.
    return exc != ZN_OBJ_NULL && zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(zn_obj_get_type(exc)), ZN_OBJ_FROM_PTR(&zn_type_ValueError)) &&
           repr_of(exc) == "ValueError('incompatible .zny file',)";
}

TEST_F(ZnyVerify, CompiledProgramsLoadAndRunAsCompiled) {
    for (const char *src : PROGRAMS) {
        SCOPED_TRACE(src);
        exec_job direct{src, ZN_OBJ_NULL};
        ASSERT_EQ(exec_src(&direct), ZN_OBJ_NULL);
        compiled r = compile(src);
        ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
        std::string file = to_zny(r);
        load_job job{&file, true, ZN_OBJ_NULL};
        zn_obj_t exc = load(&job);
        ASSERT_EQ(exc, ZN_OBJ_NULL) << repr_of(exc);
        ASSERT_NE(job.result, ZN_OBJ_NULL);
        // The two runs build separate objects, so the results are compared by their repr.
        EXPECT_EQ(repr_of(job.result), repr_of(direct.result));
    }
}

// Blocks that break one rule each, built from a sound module: an unknown opcode, a jump outside
// the block or into an instruction, a constant, name or child index past its table, a value stack
// deeper than the frame, an END_FINALLY without its handler, a FOR_ITER over plain values.
TEST_F(ZnyVerify, BrokenBlocksAreRefused) {
    compiled r = compile("x = 1");
    ASSERT_EQ(r.error, ZN_OBJ_NULL);
    std::string good = to_zny(r);
    const scope_info &mod = r.scopes[0];
    // The module "x = 1" has no children, so its block is the last thing in the file, and within
    // the block the bytecode comes last, after prelude and code info. Both offsets are therefore
    // found by subtracting sizes.
    size_t code_at = good.size() - mod.block.size();
    size_t bc_at = code_at + (mod.block.size() - mod.bytecode.size());
    // The replacements below are written against exactly these five bytes. If the compiler's
    // output changes, the test stops here instead of patching something else.
    ASSERT_EQ(hex(mod.bytecode), "81 16 02 51 63");
    struct {
        const char *what;
        std::vector<byte> bytecode;
    } cases[] = {
        {"unknown opcode", {0x81, 0x16, 0x02, 0x51, 0x60}},
        {"jump past the end", {0x42, 0x45, 0x51, 0x63, 0x63}},
        {"jump into an operand", {0x42, 0x41, 0x16, 0x02, 0x63}},
        {"name index past the table", {0x81, 0x16, 0x7f, 0x51, 0x63}},
        {"constant index past the table", {0x23, 0x05, 0x59, 0x51, 0x63}},
        {"child index past the table", {0x32, 0x00, 0x59, 0x51, 0x63}},
        {"pops an empty stack", {0x59, 0x59, 0x51, 0x63, 0x63}},
        {"falls off the end", {0x81, 0x16, 0x02, 0x51, 0x59}},
        {"end_finally without a handler", {0x51, 0x5d, 0x51, 0x63, 0x63}},
        {"for_iter over plain values", {0x81, 0x81, 0x81, 0x81, 0x4b}},
        {"yield outside a generator", {0x51, 0x67, 0x59, 0x51, 0x63}},
        {"local past the frame", {0x81, 0xcf, 0x51, 0x63, 0x63}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Equal length keeps the block size in the file correct, so a refusal comes from the
        // bytecode and not from a file that no longer adds up.
        ASSERT_EQ(c.bytecode.size(), mod.bytecode.size());
        std::string bad = good;
        memcpy(&bad[bc_at], c.bytecode.data(), c.bytecode.size());
        load_job job{&bad, false, ZN_OBJ_NULL};
        // The second load runs only when the expectation fails, because the streamed message is
        // not evaluated otherwise.
        EXPECT_TRUE(is_incompatible(load(&job))) << repr_of(load(&job));
    }
    // The stack limit: one more push than the frame holds.
    compiled deep = compile("x = [1, 2]");
    std::string file = to_zny(deep);
    load_job ok{&file, false, ZN_OBJ_NULL};
    EXPECT_EQ(load(&ok), ZN_OBJ_NULL);
    const scope_info &dm = deep.scopes[0];
    size_t sig_at = file.size() - dm.block.size();
    // The subtraction below takes one from the n_state field in the block's first byte. It yields
    // 1 only if the compiler chose 2, so that is pinned first.
    ASSERT_EQ(dm.prelude.n_state, 2u);
    file[sig_at] = static_cast<char>(file[sig_at] - 0x08); // n_state 1
    // The job points at file and holds no copy, so loading it again sees the changed byte.
    EXPECT_TRUE(is_incompatible(load(&ok)));
}

// Function and closure makers check what they are given against the prelude, since a changed
// file can hand them anything: defaults that are not a tuple (or a dict), a count of defaults the
// prelude does not announce, closure variables that are not cells; super() a class that is none.
TEST_F(ZnyVerify, MakersRefuseWhatThePreludeDoesNotAnnounce) {
    compiled r = compile("def h(a=7):\n pass\ndef k(*, b=1):\n pass\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL);
    zn_raw_code_t *h = r.raw_code->children[0], *k = r.raw_code->children[1];
    zn_obj_t seven[1] = {ZN_OBJ_NEW_SMALL_INT(7)};
    zn_obj_t pair[2] = {ZN_OBJ_NEW_SMALL_INT(7), ZN_OBJ_NEW_SMALL_INT(8)};
    zn_obj_t one = zn_obj_new_tuple(1, seven), two = zn_obj_new_tuple(2, pair), dict = zn_obj_new_dict(0);
    zn_obj_t cell = zn_obj_new_cell(ZN_OBJ_NEW_SMALL_INT(9));
    struct {
        const char *what;
        zn_raw_code_t *rc;
        // Slot 0 holds the tuple of positional defaults, slot 1 the dict of keyword defaults and
        // slot 2 the closed-over variable. Null means that none is given.
        zn_obj_t defaults[3];
        size_t n_closed;
        bool ok;
    } cases[] = {
        {"h with its one default", h, {one, ZN_OBJ_NULL}, 0, true},
        {"h without defaults", h, {ZN_OBJ_NULL, ZN_OBJ_NULL}, 0, false},
        {"h with two defaults", h, {two, ZN_OBJ_NULL}, 0, false},
        {"h with an int for the tuple", h, {ZN_OBJ_NEW_SMALL_INT(1), ZN_OBJ_NULL}, 0, false},
        {"h with a dict it does not announce", h, {one, dict}, 0, false},
        {"k with its keyword defaults", k, {ZN_OBJ_NULL, dict}, 0, true},
        {"k with a tuple for the dict", k, {ZN_OBJ_NULL, one}, 0, false},
        {"h closing over a cell", h, {one, ZN_OBJ_NULL, cell}, 1, true},
        {"h closing over an int", h, {one, ZN_OBJ_NULL, ZN_OBJ_NEW_SMALL_INT(3)}, 1, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        nlr_buf_t nlr;
        zn_obj_t exc = ZN_OBJ_NULL;
        if (nlr_push(&nlr) == 0) {
            if (c.n_closed != 0) {
                // Bit 0x100 says that the two default slots come before the closure variables in
                // the array. With one variable the argument is 0x101.
                zn_make_closure_from_proto_fun(c.rc, r.context, 0x100 | c.n_closed, c.defaults);
            } else {
                zn_make_function_from_proto_fun(c.rc, r.context, c.defaults);
            }
            nlr_pop();
        } else {
            exc = static_cast<zn_obj_t>(nlr.ret_val);
        }
        // Acceptance and the kind of error are checked separately, so a bad argument that raises
        // some other exception still fails the test.
        EXPECT_EQ(exc == ZN_OBJ_NULL, c.ok) << repr_of(exc);
        if (!c.ok) {
            EXPECT_TRUE(is_incompatible(exc)) << repr_of(exc);
        }
    }
    // dest[1] is where super() expects its class and dest[2] its instance; here an int takes the
    // place of the class. The error is an ordinary TypeError and not the refusal used above.
    zn_obj_t dest[4] = {ZN_OBJ_NULL, ZN_OBJ_NEW_SMALL_INT(1), zn_const_none, ZN_OBJ_NULL};
    nlr_buf_t nlr;
    zn_obj_t exc = ZN_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        zn_load_super_method(ZN_QSTR___init__, dest);
        nlr_pop();
    } else {
        exc = static_cast<zn_obj_t>(nlr.ret_val);
    }
    EXPECT_EQ(repr_of(exc), "TypeError('first argument to super() must be type',)");
}

// Interrupts a run that does not end (a changed jump may loop) after a while.
struct watchdog {
    // Both flags are shared between the test and the watching thread, hence atomic.
    std::atomic<bool> armed{false};
    std::atomic<bool> stop{false};
    std::thread t;
    watchdog() {
        t = std::thread([this] {
            auto start = std::chrono::steady_clock::now();
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (!armed) {
                    // While disarmed the start time keeps moving, so the 50 ms are counted from
                    // about the moment of arming, to within the 2 ms polling step.
                    start = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(50)) {
                    zn_sched_keyboard_interrupt();
                    // Restarting the clock gives a program that catches the interrupt and loops on
                    // another one after a further 50 ms.
                    start = std::chrono::steady_clock::now();
                }
            }
        });
    }
    ~watchdog() {
        // The flag has to be set before the join, or the thread's loop would never end. The join
        // itself is required, since destroying a running std::thread terminates the process.
        stop = true;
        t.join();
    }
};

TEST_F(ZnyVerify, SingleByteChangesNeverCrash) {
    const char *seed = getenv("ZNY_SEED");
    // Without ZNY_SEED the seed is fixed, so the same files and settings give the same sequence of
    // changes on each run.
    std::mt19937 rng(seed != nullptr ? static_cast<unsigned>(atoi(seed)) : 20261226u);
    watchdog dog;
    size_t loaded = 0, refused = 0, total = 0;
    // ZNY_MUTATIONS and ZNY_SEED make a longer or another run by hand.
    const char *env = getenv("ZNY_MUTATIONS");
    int per_byte = env != nullptr ? atoi(env) : 3;
    for (const char *src : PROGRAMS) {
        compiled r = compile(src);
        ASSERT_EQ(r.error, ZN_OBJ_NULL);
        std::string good = to_zny(r);
        // Every position with random values and bit flips: bounded by the file sizes.
        for (size_t pos = 4; pos < good.size(); pos++) {
            // Positions start at 4, behind the fixed header that to_zny writes, so the changes
            // fall on the tables and the code.
            for (int k = 0; k < per_byte; k++) {
                std::string bad = good;
                // Even k draws a random byte, odd k flips one bit: 0x51 with bit 3 flipped becomes
                // 0x59. With the default of 3 that is two random values and one flip per position.
                // A random value can equal the old byte; such a file is skipped and not counted.
                bad[pos] = static_cast<char>(k % 2 == 0 ? rng() & 0xff : bad[pos] ^ (1 << (rng() % 8)));
                if (bad == good) {
                    continue;
                }
                load_job job{&bad, true, ZN_OBJ_NULL};
                // Armed only around the load and run, so that compiling the next program is not
                // interrupted.
                dog.armed = true;
                zn_obj_t exc = load(&job);
                dog.armed = false;
                // The watchdog may fire just as a run ends, leaving its interrupt pending. Cleared
                // here after disarming, it does not surface in the next load.
                ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_NULL;
                total++;
                if (is_incompatible(exc)) {
                    refused++;
                } else {
                    // This also counts files that loaded and then raised an exception of their own
                    // or were interrupted.
                    loaded++;
                }
            }
        }
    }
    // Most changes of code bytes are caught; the rest loaded and ran (or raised) cleanly.
    EXPECT_GT(refused, total / 4);
    // At least one changed file must get past the loader, or the run would have exercised refusals
    // alone. A crash needs no check, as it would end the test process.
    EXPECT_GT(loaded, 0u);
}

} // namespace
