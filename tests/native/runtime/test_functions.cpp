// Function-like objects (closures, bytecode function records), cells, properties, modules and the
// built-in module tables, and the object class.
#include "runtime_test.h"

#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objtype.h"

using namespace rt_test;

namespace {

// Left behind by the latest recorder call for the test to inspect; each new call overwrites them.
size_t g_n_args, g_n_kw;
zn_obj_t g_args[16];
// Stores what it was called with. The values are copied out because the args array belongs to the
// caller and may be gone afterwards. At most 16 are kept, while g_n_args holds the true count.
zn_obj_t recorder(size_t n_args, const zn_obj_t *args, zn_map_t *kw) {
    g_n_args = n_args;
    g_n_kw = kw->used;
    for (size_t i = 0; i < n_args && i < 16; i++) {
        g_args[i] = args[i];
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_KW(recorder_obj, 0, recorder);

TEST_F(RuntimeCore, ClosuresPrependTheirValues) {
    // Small: 2 closed + 2 arguments fit the local array; large: 2 closed + 4 arguments do not.
    zn_obj_t cells[2] = {zn_obj_new_cell(I(10)), zn_obj_new_cell(I(20))};
    // The closure keeps the cell objects themselves rather than their contents, so recorder sees
    // cells[0] and cells[1] ahead of the call's own arguments.
    zn_obj_t clo = zn_obj_new_closure(ZN_ROM_PTR(&recorder_obj), 2, cells);
    zn_obj_t args[] = {I(1), I(2), I(3), I(4)};
    for (size_t n : {size_t(2), size_t(4)}) {
        ASSERT_EQ(call(clo, n, 0, args).exc, ZN_OBJ_NULL) << n;
        EXPECT_EQ(g_n_args, n + 2);
        EXPECT_EQ(g_args[0], cells[0]);
        EXPECT_EQ(g_args[1], cells[1]);
        EXPECT_EQ(g_args[2], I(1));
        // The last argument lands at n + 1 because two closed values come first: for n = 4 that is
        // g_args[5], holding 4.
        EXPECT_EQ(g_args[n + 1], I(static_cast<zn_int_t>(n)));
    }
    // Keyword arguments follow the positional ones as name and value pairs, and the keyword count
    // is in pairs: one positional plus two pairs fill these five slots. With the two cells in
    // front, recorder counts 3 positional arguments.
    zn_obj_t kw[] = {I(1), S("k"), I(2), S("j"), I(3)};
    ASSERT_EQ(call(clo, 1, 2, kw).exc, ZN_OBJ_NULL);
    EXPECT_EQ(g_n_args, 3u);
    EXPECT_EQ(g_n_kw, 2u);
    EXPECT_EQ(zn_obj_cell_get(cells[1]), I(20));
    zn_obj_cell_set(cells[1], I(21));
    EXPECT_EQ(zn_obj_cell_get(cells[1]), I(21));
    EXPECT_TRUE(zn_obj_is_callable(clo));
}

// A code block: one-byte signature, one-byte sizes (n_info 2, no cells), name index 1, one
// parameter name.
const byte g_code[] = {0x00, 0x04, 0x01, 0x00};
// The function record refers to the context and the context to this table, so both have static
// storage. They are filled in by the test because interning a string needs a running runtime.
uint16_t g_qstrs[2];
zn_module_context_t g_context;

TEST_F(RuntimeCore, BytecodeFunctionRecord) {
    g_qstrs[0] = static_cast<uint16_t>(qstr_from_str("file.py"));
    g_qstrs[1] = static_cast<uint16_t>(qstr_from_str("my_fun"));
    zn_obj_dict_t *globals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(zn_obj_new_dict(1)));
    g_context = {{{&zn_type_module}, globals}, {g_qstrs, nullptr}};
    zn_obj_t defaults_items[] = {I(1), I(2)};
    zn_obj_t kw_defaults = zn_obj_new_dict(1);
    // The defaults travel as a pair: the tuple of positional defaults first, then the dict of
    // keyword-only ones.
    zn_obj_t def_args[2] = {zn_obj_new_tuple(2, defaults_items), kw_defaults};
    zn_obj_t f = zn_obj_new_fun_bc(def_args, g_code, &g_context, nullptr);
    zn_obj_fun_bc_t *fun = static_cast<zn_obj_fun_bc_t *>(ZN_OBJ_TO_PTR(f));
    // The tuple is flattened into the record, so its items take slots 0 and 1 and the keyword dict
    // follows as one object in slot 2.
    EXPECT_EQ(fun->extra_args[0], I(1));
    EXPECT_EQ(fun->extra_args[1], I(2));
    EXPECT_EQ(fun->extra_args[2], kw_defaults);
    // The name is found through the code block's name index, 1, looked up in the context's name
    // table, hence g_qstrs[1].
    EXPECT_EQ(zn_obj_fun_bc_get_name(fun), g_qstrs[1]);
    char expect[64];
    // The text includes the object's own address, so the expected string has to be built at run
    // time.
    snprintf(expect, sizeof(expect), "<function my_fun at 0x%x>", static_cast<unsigned>(reinterpret_cast<uintptr_t>(fun)));
    EXPECT_EQ(print_as(f), expect);
    EXPECT_EQ(zn_load_attr(f, ZN_QSTR___name__), Q(g_qstrs[1]));
    EXPECT_EQ(zn_load_attr(f, ZN_QSTR___globals__), ZN_OBJ_FROM_PTR(globals));
    // No defaults at all.
    zn_obj_t g = zn_obj_new_fun_bc(nullptr, g_code, &g_context, nullptr);
    // With no defaults there is nothing to append in extra_args, so the allocation stays at 16
    // bytes.
    EXPECT_EQ(gc_nbytes(ZN_OBJ_TO_PTR(g)), 16u);

}

// Hand-assembled code blocks run through the call slot and the VM: f(a) returns a; g() returns
// the global x; h() raises ValueError.
const byte code_f[] = {0x09, 0x04, 0x01, 0x02, 0xb0, 0x63};
const byte code_g[] = {0x00, 0x02, 0x03, 0x12, 0x04, 0x63};
const byte code_h[] = {0x00, 0x02, 0x03, 0x12, 0x05, 0x65};
uint16_t run_qstrs[6];
zn_module_context_t run_context;

TEST_F(RuntimeCore, BytecodeFunctionCalls) {
    // The order matters, since bytecode refers to names by their position in this table. Position
    // 4 is x, which is stored in the globals below as 5, the value g() must return.
    const char *names[6] = {"file.py", "f", "a", "g", "x", "ValueError"};
    for (int i = 0; i < 6; i++) {
        run_qstrs[i] = static_cast<uint16_t>(qstr_from_str(names[i]));
    }
    zn_obj_dict_t *globals = static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(zn_obj_new_dict(1)));
    zn_obj_dict_store(ZN_OBJ_FROM_PTR(globals), Q(run_qstrs[4]), I(5));
    run_context = {{{&zn_type_module}, globals}, {run_qstrs, nullptr}};
    zn_obj_t f = zn_obj_new_fun_bc(nullptr, code_f, &run_context, nullptr);
    zn_obj_t g = zn_obj_new_fun_bc(nullptr, code_g, &run_context, nullptr);
    zn_obj_t h = zn_obj_new_fun_bc(nullptr, code_h, &run_context, nullptr);
    // Frames are taken from this stack, so its current pointer must come back to the same place
    // after a normal return, after an exception and after a failed argument binding.
    uint8_t *top = ZN_STATE_THREAD(pystack_cur);
    // A bytecode function runs with the globals of its own context, so the caller's must be put
    // back on return and also when the call raises.
    zn_obj_dict_t *caller_globals = zn_globals_get();

    zn_obj_t arg = S("hello");
    EXPECT_EQ(call(f, 1, 0, &arg).value, arg);
    EXPECT_EQ(call(g, 0, 0, nullptr).value, I(5));
    EXPECT_EQ(zn_globals_get(), caller_globals);
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), top);

    outcome r = call(h, 0, 0, nullptr);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_ValueError);
    EXPECT_EQ(zn_globals_get(), caller_globals);
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), top);

    // Binding errors come from the frame setup.
    zn_obj_t two[] = {I(1), I(2)};
    // f has one parameter, so a second argument must raise TypeError without leaving any frame
    // space taken.
    r = call(f, 2, 0, two);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_TypeError);
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), top);
}

TEST_F(RuntimeCore, PropertyConstructorAndCopies) {
    zn_obj_t prop_type = ZN_OBJ_FROM_PTR(&zn_type_property);
    zn_obj_t fget = ZN_ROM_PTR(&recorder_obj);
    // The positional order is getter, setter, deleter, doc.
    zn_obj_t a1[] = {zn_const_none, zn_const_none, zn_const_none, S("doc")};
    outcome r = call(prop_type, 4, 0, a1);
    ASSERT_EQ(r.exc, ZN_OBJ_NULL) << exc_text(r);
    zn_obj_t a2[] = {ZN_OBJ_NEW_QSTR(ZN_QSTR_doc), S("doc")};
    EXPECT_EQ(call(prop_type, 0, 1, a2).exc, ZN_OBJ_NULL);
    // Of the four, doc was accepted by keyword just above, but the getter is not.
    zn_obj_t a3[] = {S("fget"), fget};
    EXPECT_EQ(exc_text(call(prop_type, 0, 1, a3)), "TypeError: unexpected keyword argument 'fget'");
    r = call(prop_type, 1, 0, &fget);
    size_t n;
    // Points at the property's own three slots: getter at 0, setter at 1, deleter at 2. Slots not
    // given hold None rather than null.
    const zn_obj_t *proxy = zn_obj_property_get(r.value, &n);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(proxy[0], fget);
    EXPECT_EQ(proxy[1], zn_const_none);
    // setter returns a new property with the setter replaced, the original unchanged.
    zn_obj_t setter = zn_load_attr(r.value, ZN_QSTR_setter);
    zn_obj_t p2 = call(setter, 1, 0, &fget).value;
    ASSERT_NE(p2, r.value);
    EXPECT_EQ(zn_obj_property_get(p2, &n)[1], fget);
    EXPECT_EQ(zn_obj_property_get(p2, &n)[0], fget);
    // proxy still points into the first property, so this rereads the original after the copy was
    // made.
    EXPECT_EQ(proxy[1], zn_const_none);
    zn_obj_t deleter = zn_load_attr(p2, ZN_QSTR_deleter);
    zn_obj_t p3 = call(deleter, 1, 0, &fget).value;
    EXPECT_EQ(zn_obj_property_get(p3, &n)[2], fget);
    zn_obj_t none = zn_const_none;
    // Passing None replaces the getter with None, while the deleter set on p3 is carried over into
    // the new copy.
    zn_obj_t p4 = call(zn_load_attr(p3, ZN_QSTR_getter), 1, 0, &none).value;
    EXPECT_EQ(zn_obj_property_get(p4, &n)[0], zn_const_none);
    EXPECT_EQ(zn_obj_property_get(p4, &n)[2], fget);
}

struct store_ctx {
    zn_obj_t obj;
    qstr attr;
    zn_obj_t value;
};
// Stores through run(), so an exception comes back in the outcome instead of escaping from the
// test. The lambda captures nothing and gets its values through the context pointer; c can live on
// the stack because run() finishes before this returns. A value of ZN_OBJ_NULL deletes the
// attribute.
outcome store_attr(zn_obj_t obj, qstr attr, zn_obj_t value) {
    store_ctx c{obj, attr, value};
    return run([](void *p) {
        store_ctx *c = static_cast<store_ctx *>(p);
        zn_store_attr(c->obj, c->attr, c->value);
        return zn_const_none;
    }, &c);
}
struct load_ctx {
    zn_obj_t obj;
    qstr attr;
};
// The loading counterpart, for lookups that are expected to raise. Where a lookup must succeed,
// the tests call zn_load_attr directly.
outcome load_attr(zn_obj_t obj, qstr attr) {
    load_ctx c{obj, attr};
    return run([](void *p) {
        load_ctx *c = static_cast<load_ctx *>(p);
        return zn_load_attr(c->obj, c->attr);
    }, &c);
}

// Wraps the name in a tuple, so a result shows both that this function answered and which name it
// was given.
zn_obj_t module_getattr(zn_obj_t name) { return zn_obj_new_tuple(1, &name); }
ZN_DEFINE_CONST_FUN_OBJ_1(module_getattr_obj, module_getattr);

TEST_F(RuntimeCore, ModuleObjects) {
    qstr name = qstr_from_str("mymod");
    zn_obj_t m = zn_obj_new_module(name);
    // Asking for a name that is already registered returns the same module, not a second one.
    EXPECT_EQ(zn_obj_new_module(name), m);
    EXPECT_EQ(zn_obj_dict_get(ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_loaded_modules_dict)), Q(name)), m);
    EXPECT_EQ(zn_load_attr(m, ZN_QSTR___name__), Q(name));
    EXPECT_EQ(print_as(m), "<module 'mymod'>");

    qstr x = qstr_from_str("x");
    EXPECT_EQ(store_attr(m, x, I(5)).exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_load_attr(m, x), I(5));
    zn_obj_t globals = zn_load_attr(m, ZN_QSTR___dict__);
    // __dict__ is the live globals dict, compared by pointer, and not a copy.
    EXPECT_EQ(globals, ZN_OBJ_FROM_PTR(static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(m))->globals));
    EXPECT_EQ(store_attr(m, x, ZN_OBJ_NULL).exc, ZN_OBJ_NULL);
    // The first delete removed x, so this one finds no key. The error is the dict's KeyError,
    // whereas loading the missing name gives AttributeError.
    outcome r = store_attr(m, x, ZN_OBJ_NULL);
    ASSERT_NE(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.exc), &zn_type_KeyError);
    EXPECT_EQ(exc_text(load_attr(m, x)), "AttributeError: 'module' object has no attribute 'x'");

    // A module-level __getattr__ answers missing names, but not __getattr__ itself.
    store_attr(m, ZN_QSTR___getattr__, ZN_ROM_PTR(&module_getattr_obj));
    // x was deleted above, so the lookup falls through to the module's __getattr__, which returns
    // the name in a tuple.
    EXPECT_EQ(print_as(zn_load_attr(m, x)), "('x',)");
    zn_obj_t dest[2];
    zn_load_method_maybe(m, qstr_from_str("__getattr__"), dest);
    // Getting the function itself, and not a tuple, shows that the fallback was not called for its
    // own name.
    EXPECT_EQ(dest[0], ZN_ROM_PTR(&module_getattr_obj));

    store_attr(m, ZN_QSTR___file__, S("/lib/mymod.py"));
    EXPECT_EQ(print_as(m), "<module 'mymod' from '/lib/mymod.py'>");

    // Constant modules refuse stores.
    zn_obj_t future = ZN_OBJ_FROM_PTR(&zn_module___future__);
    EXPECT_EQ(exc_text(store_attr(future, x, I(1))), "AttributeError: can't set attribute 'x'");
    EXPECT_EQ(print_as(future), "<module '__future__'>");
}

TEST_F(RuntimeCore, BuiltinsStoresGoToTheOverrideDict) {
    zn_obj_t builtins = ZN_OBJ_FROM_PTR(&zn_module_builtins);
    qstr len = ZN_QSTR_len;
    // Taken before the store, so that the later checks can tell the built-in function from its
    // replacement.
    zn_obj_t original = zn_load_attr(builtins, len);
    // The override dict does not exist until the first store into builtins creates it.
    EXPECT_EQ(ZN_STATE_VM(zn_module_builtins_override_dict), nullptr);
    EXPECT_EQ(store_attr(builtins, len, I(3)).exc, ZN_OBJ_NULL);
    ASSERT_NE(ZN_STATE_VM(zn_module_builtins_override_dict), nullptr);
    EXPECT_EQ(zn_load_global(len), I(3));
    // The constant table is unchanged.
    EXPECT_EQ(zn_map_lookup(&zn_module_builtins.globals->map, Q(len), ZN_MAP_LOOKUP)->value, original);
    // Deleting removes just the override, so the constant entry becomes visible again.
    EXPECT_EQ(store_attr(builtins, len, ZN_OBJ_NULL).exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_load_global(len), original);
}

TEST_F(RuntimeCore, BuiltinModuleTables) {
    zn_obj_t main = zn_module_get_builtin(ZN_QSTR___main__, false);
    ASSERT_NE(main, ZN_OBJ_NULL);
    // __main__ uses the dict held in the VM state as its globals, not one of its own.
    EXPECT_EQ(static_cast<zn_obj_module_t *>(ZN_OBJ_TO_PTR(main))->globals, &ZN_STATE_VM(dict_main));
    EXPECT_EQ(zn_load_attr(main, ZN_QSTR___name__), Q(ZN_QSTR___main__));
    EXPECT_NE(zn_module_get_builtin(ZN_QSTR___future__, false), ZN_OBJ_NULL);
    // The second argument selects the table of extensible modules, so a name from the ordinary
    // table is not found there.
    EXPECT_EQ(zn_module_get_builtin(ZN_QSTR___future__, true), ZN_OBJ_NULL);
    EXPECT_EQ(zn_module_get_builtin(qstr_from_str("no_such_module"), false), ZN_OBJ_NULL);
    // The extensible modules are only in their own table.
    EXPECT_EQ(zn_module_get_builtin(ZN_QSTR_errno, false), ZN_OBJ_NULL);
    EXPECT_EQ(zn_module_get_builtin(ZN_QSTR_errno, true), ZN_OBJ_FROM_PTR(&zn_module_errno));
    EXPECT_EQ(zn_module_get_builtin(ZN_QSTR_builtins, false), ZN_OBJ_FROM_PTR(&zn_module_builtins));
    // Both tables are sorted by name.
    for (const zn_map_t *map : {&zn_builtin_module_map, &zn_builtin_extensible_module_map}) {
        // Starts at 1 because each entry is compared with the one before it. The comparison is
        // strict, so a duplicate name would fail as well as a wrong order.
        for (size_t i = 1; i < map->used; i++) {
            EXPECT_LT(strcmp(qstr_str(ZN_OBJ_QSTR_VALUE(map->table[i - 1].key)), qstr_str(ZN_OBJ_QSTR_VALUE(map->table[i].key))), 0);
        }
    }
    // usys is sys, when sys is in the table.
    zn_map_elem_t *sys = zn_map_lookup(const_cast<zn_map_t *>(&zn_builtin_module_map), Q(ZN_QSTR_sys), ZN_MAP_LOOKUP);
    // Must stop the test on failure, as the next checks read through the pointer.
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(zn_module_get_builtin(ZN_QSTR_usys, false), sys->value);
    EXPECT_EQ(sys->value, ZN_OBJ_FROM_PTR(&zn_module_sys));
}

TEST_F(RuntimeCore, GenericModuleAttributes) {
    // The key list ends with a 0, and values runs parallel to it: args is key 1, so loading it
    // gives values[1], which is 2.
    static const uint16_t keys[] = {ZN_QSTR_append, ZN_QSTR_args, 0};
    zn_obj_t values[2] = {I(1), I(2)};
    zn_obj_t dest[2] = {ZN_OBJ_NULL, ZN_OBJ_NULL};
    zn_module_generic_attr(ZN_QSTR_args, dest, keys, values);
    EXPECT_EQ(dest[0], I(2));
    // A sentinel in dest[0] asks for a store of dest[1], where two nulls ask for a load. A
    // successful store is reported by setting dest[0] to null.
    dest[0] = ZN_OBJ_SENTINEL;
    dest[1] = I(9);
    zn_module_generic_attr(ZN_QSTR_append, dest, keys, values);
    EXPECT_EQ(dest[0], ZN_OBJ_NULL);
    EXPECT_EQ(values[0], I(9));
    dest[0] = ZN_OBJ_NULL;
    dest[1] = ZN_OBJ_NULL;
    // A name not in the key list leaves dest as it was, so a load still shows two nulls, meaning
    // not found.
    zn_module_generic_attr(ZN_QSTR_value, dest, keys, values);
    EXPECT_EQ(dest[0], ZN_OBJ_NULL);
    EXPECT_EQ(dest[1], ZN_OBJ_NULL);
}

TEST_F(RuntimeCore, ObjectClass) {
    zn_obj_t object = ZN_OBJ_FROM_PTR(&zn_type_object);
    outcome r = call(object, 0, 0, nullptr);
    ASSERT_EQ(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(zn_obj_get_type(r.value), &zn_type_object);
    zn_obj_t plain = r.value;
    zn_obj_t one = I(1);
    EXPECT_EQ(exc_text(call(object, 1, 0, &one)), "TypeError: function takes 0 positional arguments but 1 were given");

    zn_obj_t init = zn_load_attr(object, ZN_QSTR___init__);
    // Loaded from the type and not from an instance, so the function is unbound and the object is
    // passed explicitly.
    EXPECT_EQ(call(init, 1, 0, &plain).value, zn_const_none);
    // __new__ is not bound and wants a user class.
    zn_obj_t new_fn = zn_load_attr(object, ZN_QSTR___new__);
    zn_obj_t int_type = ZN_OBJ_FROM_PTR(&zn_type_int);
    // int is a built-in type and not a class defined in Python, so it is refused.
    EXPECT_EQ(exc_text(call(new_fn, 1, 0, &int_type)), "TypeError: __new__ arg must be a user-type");
    zn_obj_t setattr = zn_load_attr(object, ZN_QSTR___setattr__);
    // Shared by both calls below: setattr takes all three values, delattr the first two. plain is
    // an instance of the built-in object type, so neither accepts it.
    zn_obj_t sargs[] = {plain, S("x"), I(1)};
    EXPECT_EQ(exc_text(call(setattr, 3, 0, sargs)), "TypeError: arg must be user-type");
    zn_obj_t delattr = zn_load_attr(object, ZN_QSTR___delattr__);
    EXPECT_EQ(exc_text(call(delattr, 2, 0, sargs)), "TypeError: arg must be user-type");
}

} // namespace
