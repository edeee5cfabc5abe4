// compile, exec and eval: the compiler run on text held in memory, and code objects.
#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"

// Turns source text into a function and runs it in chosen globals and locals. compile stops after
// the first half and wraps the function in a code object; exec and eval accept either text, which
// goes through the lexer, parser and compiler, or such a code object, which is run directly. The
// current globals and locals are shared interpreter state, so each path that changes them saves
// the old pair first and restores it through a jump callback, even when the program raises.
typedef struct _zn_obj_code_t {
    zn_obj_base_t base;
    // The compiled top-level function; running the code object leaves it unchanged, so it can be
    // run again.
    zn_obj_t module_fun;
} zn_obj_code_t;

ZN_DEFINE_CONST_OBJ_TYPE(zn_type_code, ZN_QSTR_code, ZN_TYPE_FLAG_NONE);

zn_obj_t zn_parse_compile_execute(struct _zn_lexer_t *lex, int parse_input_kind, zn_obj_dict_t *globals, zn_obj_dict_t *locals) {
    // The current dicts come back on both normal and exceptional exit.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zn_globals_get();
    ctx.locals = zn_locals_get();
    // The saved dicts must be filled in before this push, because an exception at any later point
    // restores from them.
    nlr_push_jump_callback(&ctx.callback, zn_globals_locals_set_from_nlr_jump_callback);
    if (globals != nullptr) {
        zn_globals_set(globals);
    }
    if (locals != nullptr) {
        zn_locals_set(locals);
    }
    // Taken before the lexer is handed to the parser; lex is not touched after that.
    qstr source_name = lex->source_name;
    zn_parse_tree_t parse_tree = zn_parse(lex, static_cast<zn_parse_input_kind_t>(parse_input_kind));
    zn_obj_t module_fun = zn_compile(&parse_tree, source_name, parse_input_kind == ZN_PARSE_SINGLE_INPUT);
    zn_obj_t ret;
    if (globals == nullptr) {
        // compile(): the function is returned, not run.
        ret = module_fun;
    } else {
        ret = zn_call_function_0(module_fun);
    }
    // True runs the callback as it is removed, which restores the dicts on the normal path. The
    // node lives in this stack frame, so it must be off the list before the return.
    nlr_pop_jump_callback(true);
    return ret;
}

static zn_obj_t zn_builtin_compile(size_t n_args, const zn_obj_t *args) {
    (void)n_args;
    size_t str_len;
    const char *str = zn_obj_str_get_data(args[0], &str_len);
    qstr filename = zn_obj_str_get_qstr(args[1]);
    // The lexer reads the text in place; the mode is examined after it is made.
    zn_lexer_t *lex = zn_lexer_new_from_str_len(filename, str, str_len, 0);
    qstr mode = zn_obj_str_get_qstr(args[2]);
    zn_parse_input_kind_t parse_input_kind;
    switch (mode) {
        case ZN_QSTR_single:
            parse_input_kind = ZN_PARSE_SINGLE_INPUT;
            break;
        case ZN_QSTR_exec:
            parse_input_kind = ZN_PARSE_FILE_INPUT;
            break;
        case ZN_QSTR_eval:
            parse_input_kind = ZN_PARSE_EVAL_INPUT;
            break;
        default:
            // Raising does not return, so the lexer has to be released first.
            zn_lexer_free(lex);
            zn_raise_ValueError(ZN_ERROR_TEXT("bad compile mode"));
    }
    zn_obj_code_t *code = zn_obj_malloc<zn_obj_code_t>(&zn_type_code);
    code->module_fun = zn_parse_compile_execute(lex, parse_input_kind, nullptr, nullptr);
    return ZN_OBJ_FROM_PTR(code);
}
// Arguments four to six are accepted but have no effect.
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_compile_obj, 3, 6, zn_builtin_compile);

// Runs a code object's function in the chosen globals. Each run gets a context of its own that
// shares the constants, so functions defined by an earlier run keep the globals they were made in.
static zn_obj_t code_execute(zn_obj_code_t *self, zn_obj_dict_t *globals, zn_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zn_globals_get();
    ctx.locals = zn_locals_get();
    nlr_push_jump_callback(&ctx.callback, zn_globals_locals_set_from_nlr_jump_callback);
    zn_globals_set(globals);
    zn_locals_set(locals);
    zn_obj_t fun = self->module_fun;
    if (zn_obj_is_type(fun, &zn_type_fun_bc)) {
        zn_obj_fun_bc_t *fun_bc = static_cast<zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(fun));
        zn_module_context_t *context = zn_obj_malloc<zn_module_context_t>(&zn_type_module);
        *context = *fun_bc->context;
        // Only globals differs from the copied context. If one code object defining f is run in
        // dict a and then in dict b, the first f still reads a.
        context->module.globals = globals;
        // Sized by the allocated block rather than by sizeof, so data stored after the struct is
        // copied too.
        zn_obj_fun_bc_t *run = static_cast<zn_obj_fun_bc_t *>(m_malloc(gc_nbytes(fun_bc)));
        memcpy(run, fun_bc, gc_nbytes(fun_bc));
        run->context = context;
        fun = ZN_OBJ_FROM_PTR(run);
    }
    zn_obj_t ret = zn_call_function_0(fun);
    nlr_pop_jump_callback(true);
    return ret;
}

static zn_obj_t eval_exec_helper(size_t n_args, const zn_obj_t *args, zn_parse_input_kind_t parse_input_kind) {
    zn_obj_dict_t *globals = zn_globals_get();
    zn_obj_dict_t *locals = zn_locals_get();
    if (n_args > 1 && args[1] != zn_const_none) {
        if (!zn_obj_is_dict_or_ordereddict(args[1])) {
            zn_raise_TypeError(nullptr);
        }
        globals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(args[1]));
        // Globals given alone serve as locals as well. With None for globals and a dict for
        // locals, the current globals stay in use.
        locals = globals;
    }
    if (n_args > 2 && args[2] != zn_const_none) {
        if (!zn_obj_is_dict_or_ordereddict(args[2])) {
            zn_raise_TypeError(nullptr);
        }
        locals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(args[2]));
    }
    // For a code object the parse kind is ignored, since it was fixed when compile ran.
    if (zn_obj_is_type(args[0], &zn_type_code)) {
        return code_execute(static_cast<zn_obj_code_t *>(ZN_OBJ_TO_PTR(args[0])), globals, locals);
    }
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[0], &bufinfo, ZN_BUFFER_READ);
    zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, static_cast<const char *>(bufinfo.buf), bufinfo.len, 0);
    return zn_parse_compile_execute(lex, parse_input_kind, globals, locals);
}

static zn_obj_t zn_builtin_eval(size_t n_args, const zn_obj_t *args) {
    return eval_exec_helper(n_args, args, ZN_PARSE_EVAL_INPUT);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_eval_obj, 1, 3, zn_builtin_eval);

static zn_obj_t zn_builtin_exec(size_t n_args, const zn_obj_t *args) {
    return eval_exec_helper(n_args, args, ZN_PARSE_FILE_INPUT);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin_exec_obj, 1, 3, zn_builtin_exec);
