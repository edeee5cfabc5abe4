// Import: modules from sys.modules, the built-in module tables, and source (.py) or compiled
// (.zny) files and package directories found along sys.path on the mounted file systems.
#include "py/builtin.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/vfs_import.h"

// Resolves an import to a module object, loading it from a file when it is neither loaded nor
// built in. A name, made absolute first if it is relative, is split at its dots, and each
// component is imported inside the module found for the one before. A component found on disk is
// entered in the loaded modules before its code runs and taken out again if that code raises. The
// path buffer carries the result of the search: the stat functions leave in it the exact file or
// directory that the loading step then opens.
#define IMPORT_PATH_MAX (96)

// A path built in a fixed buffer; a longer one raises RuntimeError.
typedef struct _import_path_t {
    // The terminating zero is counted, so the longest path is 95 characters.
    char buf[IMPORT_PATH_MAX];
    size_t len;
} import_path_t;

static void path_set(import_path_t *p, const char *s, size_t len) {
    if (len >= IMPORT_PATH_MAX) {
        zn_raise_msg(&zn_type_RuntimeError, nullptr);
    }
    memcpy(p->buf, s, len);
    p->len = len;
    p->buf[len] = '\0';
}

static void path_add(import_path_t *p, const char *s, size_t len) {
    // Tested before anything is copied, so a failed add leaves the path as it was. With 90
    // characters present, 5 more fit (95), while 6 more make 96 and raise.
    if (p->len + len >= IMPORT_PATH_MAX) {
        zn_raise_msg(&zn_type_RuntimeError, nullptr);
    }
    memcpy(p->buf + p->len, s, len);
    p->len += len;
    p->buf[p->len] = '\0';
}

static void path_add_str(import_path_t *p, const char *s) { path_add(p, s, strlen(s)); }

// Only shortens: len must not exceed the current length. Callers use it to return to a length they
// noted earlier.
static void path_cut(import_path_t *p, size_t len) {
    p->len = len;
    p->buf[len] = '\0';
}

// A name ending in .py is tried as is, then with .zny in its place.
static zn_import_stat_t stat_file_py_or_zny(import_path_t *path) {
    zn_import_stat_t stat = zn_vfs_import_stat(path->buf);
    if (stat == ZN_IMPORT_STAT_FILE) {
        return stat;
    }
    size_t orig_len = path->len;
    // Drops the three characters of .py, so callers must pass a path with that ending. The
    // replacement is one character longer: a path of 95 characters that is not found as .py raises
    // here, since 92 + 4 is 96.
    path_cut(path, orig_len - 3);
    path_add_str(path, ".zny");
    stat = zn_vfs_import_stat(path->buf);
    if (stat == ZN_IMPORT_STAT_FILE) {
        // The buffer now ends in .zny, and do_load chooses the loader by that ending.
        return stat;
    }
    path_cut(path, orig_len - 3);
    path_add_str(path, ".py");
    return ZN_IMPORT_STAT_NO_EXIST;
}

// Takes a path without extension, such as lib/foo, and decides what it names. For a file the
// buffer comes back with the full file name; for a directory, or when nothing is found, it comes
// back as it was passed in.
static zn_import_stat_t stat_module(import_path_t *path) {
    zn_import_stat_t stat = zn_vfs_import_stat(path->buf);
    size_t orig_len = path->len;
    if (stat == ZN_IMPORT_STAT_DIR) {
        // A package when it has __init__; a module file beside it wins over a plain directory.
        path_add_str(path, "/__init__.py");
        zn_import_stat_t init_stat = stat_file_py_or_zny(path);
        path_cut(path, orig_len);
        if (init_stat == ZN_IMPORT_STAT_FILE) {
            return ZN_IMPORT_STAT_DIR;
        }
        path_add_str(path, ".py");
        if (stat_file_py_or_zny(path) == ZN_IMPORT_STAT_FILE) {
            return ZN_IMPORT_STAT_FILE;
        }
        path_cut(path, orig_len);
        // A directory without __init__ still counts as a package, provided no module file stands
        // beside it.
        return ZN_IMPORT_STAT_DIR;
    }
    // Also reached when the bare path is itself a file, as a file named foo without an extension
    // is not a module.
    path_add_str(path, ".py");
    if (stat_file_py_or_zny(path) == ZN_IMPORT_STAT_FILE) {
        return ZN_IMPORT_STAT_FILE;
    }
    path_cut(path, orig_len);
    return ZN_IMPORT_STAT_NO_EXIST;
}

static void do_load_from_lexer(zn_obj_t module_obj, zn_lexer_t *lex) {
    zn_obj_dict_t *mod_globals = static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(module_obj))->globals;
    // Set before the code runs, so the module can read __file__ at its top level.
    zn_map_lookup(&mod_globals->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___file__), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ZN_OBJ_NEW_QSTR(lex->source_name);
    // The same dict serves as globals and locals, so names assigned at the top level become the
    // module's attributes.
    zn_parse_compile_execute(lex, ZN_PARSE_FILE_INPUT, mod_globals, mod_globals);
}

static void do_execute_raw_code(zn_obj_t module_obj, const zn_raw_code_t *rc, zn_module_context_t *context) {
    zn_obj_dict_t *mod_globals = static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(module_obj))->globals;
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zn_globals_get();
    ctx.locals = zn_locals_get();
    nlr_push_jump_callback(&ctx.callback, zn_globals_locals_set_from_nlr_jump_callback);
    zn_globals_set(mod_globals);
    zn_locals_set(mod_globals);
    zn_obj_t module_fun = zn_make_function_from_proto_fun(rc, context, nullptr);
    zn_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
}

static void do_load(zn_obj_t module_obj, import_path_t *path) {
    // The length test keeps the comparison from starting before the buffer and demands at least
    // one character ahead of the ending.
    if (path->len > 4 && memcmp(path->buf + path->len - 4, ".zny", 4) == 0) {
        // A compiled module runs with the module itself as its context.
        zn_module_context_t *context = zn_obj_malloc<zn_module_context_t>(&zn_type_module);
        // The context is a separate object that shares the module's globals dict rather than
        // copying it, so what the compiled code stores appears in module_obj.
        context->module.globals = static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(module_obj))->globals;
        zn_compiled_module_t cm;
        cm.context = context;
        qstr file = qstr_from_strn(path->buf, path->len);
        zn_raw_code_load_file(file, &cm);
        zn_map_lookup(&context->module.globals->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___file__), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            ZN_OBJ_NEW_QSTR(file);
        do_execute_raw_code(module_obj, cm.rc, context);
        return;
    }
    zn_lexer_t *lex = zn_lexer_new_from_file(qstr_from_strn(path->buf, path->len));
    do_load_from_lexer(module_obj, lex);
}

// Removes a module whose loading failed from sys.modules again.
typedef struct _nlr_jump_callback_node_unregister_module_t {
    // Must stay the first member: the handler receives a pointer to this node and casts it to the
    // whole struct.
    nlr_jump_callback_node_t callback;
    qstr name;
} nlr_jump_callback_node_unregister_module_t;

// Runs only when loading raises, because the normal path pops the node without calling it. Without
// it, a second import would find the broken module and return it as if it had loaded.
static void unregister_module_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_unregister_module_t *ctx = static_cast<nlr_jump_callback_node_unregister_module_t *>(ctx_in);
    zn_map_lookup(&ZN_STATE_VM(zn_loaded_modules_dict).map, ZN_OBJ_NEW_QSTR(ctx->name), ZN_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static zn_obj_t sys_path_list(void) { return ZN_STATE_VM(sys_mutable)[0]; }

// Imports one component of a dotted name; outer_module is null for the top level.
static zn_obj_t process_import_at_level(qstr full_mod_name, qstr level_mod_name, zn_obj_t outer_module_obj) {
    size_t path_num = 0;
    zn_obj_t *path_items = nullptr;
    zn_obj_t sys_path = sys_path_list();
    // A sys.path that is neither a list nor a tuple leaves path_num at 0 and so acts like an empty
    // one.
    if (zn_obj_is_type(sys_path, &zn_type_list) || zn_obj_is_type(sys_path, &zn_type_tuple)) {
        zn_obj_get_array(sys_path, &path_num, &path_items);
    }
    // An empty sys.path forces built-in modules and ignores loaded ones.
    if (path_num != 0) {
        // The key is the full dotted name. A module that is still loading is found too, so two
        // modules that import each other do not recurse; the inner import gets the module with
        // only the names set so far.
        zn_map_elem_t *elem =
            zn_map_lookup(&ZN_STATE_VM(zn_loaded_modules_dict).map, ZN_OBJ_NEW_QSTR(full_mod_name), ZN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }

    import_path_t path;
    path.len = 0;
    path.buf[0] = '\0';
    zn_import_stat_t stat = ZN_IMPORT_STAT_NO_EXIST;

    if (outer_module_obj == ZN_OBJ_NULL) {
        zn_obj_t module_obj = zn_module_get_builtin(full_mod_name, false);
        if (module_obj != ZN_OBJ_NULL) {
            return module_obj;
        }
        for (size_t i = 0; i < path_num; i++) {
            size_t p_len;
            const char *p = zn_obj_str_get_data(path_items[i], &p_len);
            path_set(&path, p, p_len);
            // An empty entry adds no slash, which leaves a bare relative name: lib gives lib/foo,
            // an empty entry gives foo. The first entry that matches ends the search.
            if (p_len > 0) {
                path_add_str(&path, "/");
            }
            path_add_str(&path, qstr_str(level_mod_name));
            stat = stat_module(&path);
            if (stat != ZN_IMPORT_STAT_NO_EXIST) {
                break;
            }
        }
        if (stat == ZN_IMPORT_STAT_NO_EXIST) {
            module_obj = zn_module_get_builtin(full_mod_name, true);
            if (module_obj != ZN_OBJ_NULL) {
                return module_obj;
            }
            zn_raise_msg_varg(&zn_type_ImportError, ZN_ERROR_TEXT("no module named '%q'"), full_mod_name);
        }
    } else {
        zn_obj_module_t *outer = static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(outer_module_obj));
        // A built-in package answers from its own table.
        if (outer->globals->map.is_fixed) {
            zn_obj_t dest[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
            zn_load_method_protected(outer_module_obj, level_mod_name, dest, true);
            // Only an attribute that is itself a module counts as a submodule; a function or
            // constant of that name is passed over.
            if (dest[0] != ZN_OBJ_NULL && zn_obj_is_type(dest[0], &zn_type_module)) {
                return dest[0];
            }
        }
        zn_map_elem_t *path_elem = zn_map_lookup(&outer->globals->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___path__), ZN_MAP_LOOKUP);
        // A module without __path__ is not a package, so importing a.b fails here when a came from
        // a plain a.py.
        if (path_elem == nullptr) {
            zn_raise_msg_varg(&zn_type_ImportError, ZN_ERROR_TEXT("no module named '%q'"), full_mod_name);
        }
        size_t p_len;
        const char *p = zn_obj_str_get_data(path_elem->value, &p_len);
        path_set(&path, p, p_len);
        path_add_str(&path, "/");
        path_add_str(&path, qstr_str(level_mod_name));
        stat = stat_module(&path);
        if (stat == ZN_IMPORT_STAT_NO_EXIST) {
            zn_raise_msg_varg(&zn_type_ImportError, ZN_ERROR_TEXT("no module named '%q'"), full_mod_name);
        }
    }

    // Found on the file system: registered first, removed again if loading raises.
    zn_obj_t module_obj = zn_obj_new_module(full_mod_name);
    nlr_jump_callback_node_unregister_module_t ctx;
    ctx.name = full_mod_name;
    nlr_push_jump_callback(&ctx.callback, unregister_module_from_nlr_jump_callback);
    if (stat == ZN_IMPORT_STAT_DIR) {
        zn_obj_module_t *mod = static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(module_obj));
        // Set before __init__ runs, so that __init__ can already import the package's own
        // submodules. Those are searched for in this one directory, not along sys.path.
        zn_map_lookup(&mod->globals->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___path__), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            zn_obj_new_str(path.buf, path.len);
        size_t orig_len = path.len;
        path_add_str(&path, "/__init__.py");
        if (stat_file_py_or_zny(&path) == ZN_IMPORT_STAT_FILE) {
            do_load(module_obj, &path);
        }
        path_cut(&path, orig_len);
    } else {
        do_load(module_obj, &path);
    }
    // Collects what parsing and compiling left on the heap before the next import needs memory.
    gc_collect();
    if (outer_module_obj != ZN_OBJ_NULL) {
        // Makes pkg.mod reachable as an attribute once loading has succeeded. The callback is
        // still in place, so if this store raises, the module is unregistered as well.
        zn_store_attr(outer_module_obj, level_mod_name, module_obj);
    }
    // False removes the node without running it, so the module stays registered.
    nlr_pop_jump_callback(false);
    return module_obj;
}

zn_obj_t zn_builtin___import___default(size_t n_args, const zn_obj_t *args) {
    zn_obj_t module_name_obj = args[0];
    zn_obj_t fromtuple = zn_const_none;
    zn_obj_t globals = ZN_OBJ_NULL;
    zn_int_t level = 0;
    if (n_args >= 2 && args[1] != zn_const_none) {
        globals = args[1];
    }
    if (n_args >= 4) {
        fromtuple = args[3];
        if (n_args >= 5) {
            level = zn_obj_get_int(args[4]);
            if (level < 0) {
                zn_raise_ValueError(nullptr);
            }
        }
    }
    size_t mod_len;
    const char *mod_str = zn_obj_str_get_data(module_name_obj, &mod_len);

    qstr module_name;
    if (level != 0) {
        // A relative name: resolved against the current module's name.
        zn_obj_dict_t *g;
        if (globals == ZN_OBJ_NULL) {
            g = zn_globals_get();
        } else {
            if (!zn_obj_is_type(globals, &zn_type_dict)) {
                zn_raise_TypeError(nullptr);
            }
            g = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(globals));
        }
        zn_map_elem_t *name_elem = zn_map_lookup(&g->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___name__), ZN_MAP_LOOKUP);
        if (name_elem == nullptr) {
            zn_raise_type_arg(&zn_type_KeyError, ZN_OBJ_NEW_QSTR(ZN_QSTR___name__));
        }
        size_t this_name_len;
        const char *this_name = zn_obj_str_get_data(name_elem->value, &this_name_len);
        if (zn_map_lookup(&g->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___path__), ZN_MAP_LOOKUP) != nullptr) {
            // In a package, the search starts inside it.
            level--;
        }
        // Walk back over level dots from the end of the current name.
        const char *p = this_name + this_name_len;
        // Each round cuts one component off the end. From the plain module a.b.c, level 1 leaves
        // a.b and level 2 leaves a; a third round finds no dot and raises. In a package, level 1
        // has already dropped to 0, so the whole name is kept.
        for (zn_int_t lvl = level; lvl > 0; lvl--) {
            while (p > this_name && p[-1] != '.') {
                --p;
            }
            if (p == this_name) {
                zn_raise_msg(&zn_type_ImportError, ZN_ERROR_TEXT("can't perform relative import"));
            }
            --p;
        }
        size_t prefix_len = static_cast<size_t>(p - this_name);
        // A dot is added only when a name follows. An import from the package itself passes an
        // empty name and resolves to the prefix alone, while a.b with x needs 3 + 1 + 1 = 5
        // characters.
        size_t new_len = prefix_len + (mod_len > 0 ? 1 + mod_len : 0);
        char *buf = static_cast<char *>(zn_pystack_alloc(new_len + 1));
        memcpy(buf, this_name, prefix_len);
        if (mod_len > 0) {
            buf[prefix_len] = '.';
            memcpy(buf + prefix_len + 1, mod_str, mod_len);
        }
        module_name = qstr_from_strn(buf, new_len);
        zn_pystack_free(buf);
    } else {
        if (mod_len == 0) {
            zn_raise_ValueError(nullptr);
        }
        module_name = zn_obj_str_get_qstr(module_name_obj);
    }

    // One component at a time, left to right.
    size_t full_len;
    const char *full = reinterpret_cast<const char *>(qstr_data(module_name, &full_len));
    zn_obj_t top_module_obj = ZN_OBJ_NULL;
    zn_obj_t outer_module_obj = ZN_OBJ_NULL;
    size_t current_component_start = 0;
    for (size_t i = 1; i <= full_len; i++) {
        // For a.b.c this is true at i = 1, 3 and 5, giving the full names a, a.b and a.b.c with
        // the components a, b and c. Parents are thus loaded before their children.
        if (i == full_len || full[i] == '.') {
            qstr full_mod_name = qstr_from_strn(full, i);
            qstr level_mod_name = qstr_from_strn(full + current_component_start, i - current_component_start);
            zn_obj_t module_obj = process_import_at_level(full_mod_name, level_mod_name, outer_module_obj);
            if (top_module_obj == ZN_OBJ_NULL) {
                top_module_obj = module_obj;
            }
            outer_module_obj = module_obj;
            current_component_start = i + 1;
        }
    }
    // A from import needs the innermost module to take names from, whereas a plain import of a.b.c
    // binds only a and reaches the rest through attributes.
    if (fromtuple != zn_const_none) {
        return outer_module_obj;
    }
    return top_module_obj;
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_builtin___import___obj, 1, 5, zn_builtin___import___default);

// ---- The runtime's import operations (the VM's IMPORT_NAME, IMPORT_FROM, IMPORT_STAR) ----

zn_obj_t zn_import_name(qstr name, zn_obj_t fromlist, zn_obj_t level) {
    zn_obj_t args[5];
    args[0] = ZN_OBJ_NEW_QSTR(name);
    // Relative names are resolved against the importing module through this dict.
    args[1] = ZN_OBJ_FROM_PTR(zn_globals_get());
    args[2] = zn_const_none; // locals (ignored)
    args[3] = fromlist;
    args[4] = level;
    // An __import__ replaced in builtins is used instead.
    zn_obj_dict_t *override = ZN_STATE_VM(zn_module_builtins_override_dict);
    if (override != nullptr) {
        zn_map_elem_t *elem = zn_map_lookup(&override->map, ZN_OBJ_NEW_QSTR(ZN_QSTR___import__), ZN_MAP_LOOKUP);
        if (elem != nullptr) {
            return zn_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return zn_builtin___import___default(5, args);
}

zn_obj_t zn_import_from(zn_obj_t module, qstr name) {
    zn_obj_t dest[2];
    zn_load_method_maybe(module, name, dest);
    // A filled second slot means the lookup gave a function and its self separately; they are
    // bound into one object, since the caller expects a single value.
    if (dest[1] != ZN_OBJ_NULL) {
        return zn_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != ZN_OBJ_NULL) {
        return dest[0];
    }
    // A package: import the submodule named by the package name, a dot and the name.
    zn_obj_t dest_path[2];
    zn_load_method_protected(module, ZN_QSTR___path__, dest_path, true);
    if (dest_path[0] != ZN_OBJ_NULL) {
        zn_obj_t dest_name[2];
        zn_load_method(module, ZN_QSTR___name__, dest_name);
        size_t pkg_len;
        const char *pkg = zn_obj_str_get_data(dest_name[0], &pkg_len);
        size_t name_len;
        const char *n = reinterpret_cast<const char *>(qstr_data(name, &name_len));
        // No room for a terminating zero, because the length is passed on explicitly.
        size_t len = pkg_len + 1 + name_len;
        char *buf = static_cast<char *>(zn_pystack_alloc(len));
        memcpy(buf, pkg, pkg_len);
        buf[pkg_len] = '.';
        memcpy(buf + pkg_len + 1, n, name_len);
        qstr full = qstr_from_strn(buf, len);
        zn_pystack_free(buf);
        // The fourth argument only has to differ from None: it makes the call return pkg.mod
        // itself instead of pkg. The level is 0 because the name is already absolute.
        zn_obj_t args[5] = {ZN_OBJ_NEW_QSTR(full), zn_const_none, zn_const_none, zn_const_true, ZN_OBJ_NEW_SMALL_INT(0)};
        return zn_builtin___import___default(5, args);
    }
    zn_raise_msg_varg(&zn_type_ImportError, ZN_ERROR_TEXT("can't import name %q"), name);
}

void zn_import_all(zn_obj_t module) {
    // Every public name of the module goes into the current locals. An __import__ of the
    // program's own, or a changed .zny file, can hand over something else.
    if (!zn_obj_is_type(module, &zn_type_module)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("import * needs a module"));
    }
    zn_map_t *map = &static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(module))->globals->map;
    // Goes over all allocated slots, not just the number in use, since a map may have empty slots
    // between filled ones.
    for (size_t i = 0; i < map->alloc; i++) {
        if (zn_map_slot_is_filled(map, i)) {
            qstr name = ZN_OBJ_QSTR_VALUE(map->table[i].key);
            // Names with a leading underscore are left out, which also keeps __name__, __file__
            // and __path__ from overwriting the importer's own.
            if (*qstr_str(name) != '_') {
                zn_store_name(name, map->table[i].value);
            }
        }
    }
}
