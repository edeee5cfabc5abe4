// Exception objects: the class tree, construction (also with an exhausted heap), message
// formatting, attributes, tracebacks and printing with chained exceptions.
//
// Functions here may be left by a non-local return (an argument-count error, a failed attribute
// store); their frames hold only plain data.
#include "py/objexcept.h"

#include "py/gc.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"

// ---- Tracebacks ----

static void traceback_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    // The print kind is ignored, so str and repr of a traceback give the same text: its type name
    // and address, with no entries.
    zn_printf(print, "<%q object at %p>", static_cast<qstr>(ZN_QSTR_traceback), o_in);
}

// Only a print slot is filled in, so the type has no constructor slot. Records come from
// zn_obj_exception_add_traceback or the static emergency record.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_traceback, ZN_QSTR_traceback, ZN_TYPE_FLAG_NONE, print, traceback_print);

// Constant and shared by many exceptions, so it must never be written to. With len 0 and no data
// it reads as a traceback without entries, and its address is what marks an exception as having
// none.
const zn_obj_traceback_t zn_const_empty_traceback_obj = {{&zn_type_traceback}, 0, 0, nullptr};

// ---- The class tree ----

// The name is spelt out in full so that the interned-string scan of the sources sees it.
#define ZN_DEFINE_EXCEPTION(name, name_qstr, base_name)                                                    \
    ZN_DEFINE_CONST_OBJ_TYPE(zn_type_##name, name_qstr, ZN_TYPE_FLAG_NONE, make_new,                      \
                             zn_obj_exception_make_new, print, zn_obj_exception_print, attr, zn_obj_exception_attr, \
                             parent, &zn_type_##base_name)

// The root has no parent slot. That missing slot is what ends the upward walk in
// zn_obj_exception_match.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_BaseException, ZN_QSTR_BaseException, ZN_TYPE_FLAG_NONE, make_new,
                         zn_obj_exception_make_new, print, zn_obj_exception_print, attr, zn_obj_exception_attr);

// This class and the next three hang directly below BaseException, so a handler for Exception does
// not match them.
ZN_DEFINE_EXCEPTION(SystemExit, ZN_QSTR_SystemExit, BaseException);
ZN_DEFINE_EXCEPTION(KeyboardInterrupt, ZN_QSTR_KeyboardInterrupt, BaseException);
ZN_DEFINE_EXCEPTION(ReloadException, ZN_QSTR_ReloadException, BaseException);
ZN_DEFINE_EXCEPTION(GeneratorExit, ZN_QSTR_GeneratorExit, BaseException);
ZN_DEFINE_EXCEPTION(Exception, ZN_QSTR_Exception, BaseException);
ZN_DEFINE_EXCEPTION(StopIteration, ZN_QSTR_StopIteration, Exception);
ZN_DEFINE_EXCEPTION(StopAsyncIteration, ZN_QSTR_StopAsyncIteration, Exception);
ZN_DEFINE_EXCEPTION(ArithmeticError, ZN_QSTR_ArithmeticError, Exception);
ZN_DEFINE_EXCEPTION(OverflowError, ZN_QSTR_OverflowError, ArithmeticError);
ZN_DEFINE_EXCEPTION(ZeroDivisionError, ZN_QSTR_ZeroDivisionError, ArithmeticError);
ZN_DEFINE_EXCEPTION(AssertionError, ZN_QSTR_AssertionError, Exception);
ZN_DEFINE_EXCEPTION(AttributeError, ZN_QSTR_AttributeError, Exception);
ZN_DEFINE_EXCEPTION(EOFError, ZN_QSTR_EOFError, Exception);
ZN_DEFINE_EXCEPTION(ImportError, ZN_QSTR_ImportError, Exception);
ZN_DEFINE_EXCEPTION(LookupError, ZN_QSTR_LookupError, Exception);
ZN_DEFINE_EXCEPTION(IndexError, ZN_QSTR_IndexError, LookupError);
ZN_DEFINE_EXCEPTION(KeyError, ZN_QSTR_KeyError, LookupError);
ZN_DEFINE_EXCEPTION(MemoryError, ZN_QSTR_MemoryError, Exception);
ZN_DEFINE_EXCEPTION(NameError, ZN_QSTR_NameError, Exception);
// The errno, strerror, filename and filename2 attributes work for this class and its subclasses,
// while the "[Errno n]" message form is kept for this exact class.
ZN_DEFINE_EXCEPTION(OSError, ZN_QSTR_OSError, Exception);
ZN_DEFINE_EXCEPTION(ConnectionError, ZN_QSTR_ConnectionError, OSError);
ZN_DEFINE_EXCEPTION(BrokenPipeError, ZN_QSTR_BrokenPipeError, ConnectionError);
ZN_DEFINE_EXCEPTION(TimeoutError, ZN_QSTR_TimeoutError, OSError);
ZN_DEFINE_EXCEPTION(RuntimeError, ZN_QSTR_RuntimeError, Exception);
ZN_DEFINE_EXCEPTION(NotImplementedError, ZN_QSTR_NotImplementedError, RuntimeError);
ZN_DEFINE_EXCEPTION(SyntaxError, ZN_QSTR_SyntaxError, Exception);
ZN_DEFINE_EXCEPTION(IndentationError, ZN_QSTR_IndentationError, SyntaxError);
ZN_DEFINE_EXCEPTION(TypeError, ZN_QSTR_TypeError, Exception);
ZN_DEFINE_EXCEPTION(ValueError, ZN_QSTR_ValueError, Exception);
ZN_DEFINE_EXCEPTION(UnicodeError, ZN_QSTR_UnicodeError, ValueError);
ZN_DEFINE_EXCEPTION(Warning, ZN_QSTR_Warning, Exception);
ZN_DEFINE_EXCEPTION(FutureWarning, ZN_QSTR_FutureWarning, Warning);
// BluetoothError, RoleError and SecurityError are defined by the Bluetooth module with the
// constructor and attribute handler above and a print handler of their own.

// ---- Construction ----

static zn_obj_tuple_t *empty_tuple(void) {
    // The cast only drops const to fit the args field. The tuple is a shared constant, so code
    // holding an exception's args must not write into them.
    return const_cast<zn_obj_tuple_t *>(&zn_const_empty_tuple_obj);
}

// The constructor slot of the native classes, and also their identity: the classification
// functions below recognise a native exception class by finding this function in its make_new
// slot. A class given another constructor would no longer count as native there.
zn_obj_t zn_obj_exception_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    // Keyword arguments are refused. This check is the one step here that raises; the allocations
    // below use the variants that return null, so running out of heap still yields an exception.
    zn_arg_check_num(n_args, n_kw, 0, ZN_OBJ_FUN_ARGS_MAX, false);

    zn_obj_exception_t *o = m_new_obj_maybe(zn_obj_exception_t);
    if (o == nullptr) {
        // Heap exhausted: reuse the one static exception object.
        o = &ZN_STATE_VM(zn_emergency_exception_obj);
    }
    // Each field is set explicitly because the emergency object may still hold the values of an
    // earlier exception. Reusing it overwrites that earlier exception for anyone still holding a
    // reference.
    o->base.type = type;
    o->traceback = ZN_EMPTY_TRACEBACK;
    o->cause = nullptr;
    o->context = nullptr;
    o->suppress_context = false;
    o->marked = false;

    // The empty tuple goes in first, so args is valid even when the allocation below fails. The
    // exception then keeps its class but loses its arguments.
    o->args = empty_tuple();
    if (n_args > 0) {
        // n_args is at most 65535 here, so the size cannot overflow.
        size_t bytes = sizeof(zn_obj_tuple_t) + n_args * sizeof(zn_obj_t);
        zn_obj_tuple_t *t = static_cast<zn_obj_tuple_t *>(m_malloc_maybe(bytes));
        if (t != nullptr) {
            t->base.type = &zn_type_tuple;
            t->len = n_args;
            memcpy(t->items, args, n_args * sizeof(zn_obj_t));
            o->args = t;
        }
    }
    return ZN_OBJ_FROM_PTR(o);
}

zn_obj_t zn_obj_new_exception(const zn_obj_type_t *exc_type) {
    return zn_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

// The items are copied into a new tuple, so the caller's array may live on its stack, as the
// single message argument in zn_obj_new_exception_msg_vlist does.
zn_obj_t zn_obj_new_exception_args(const zn_obj_type_t *exc_type, size_t n_args, const zn_obj_t *args) {
    return zn_obj_exception_make_new(exc_type, n_args, 0, args);
}

zn_obj_t zn_obj_new_exception_msg(const zn_obj_type_t *exc_type, zn_rom_error_text_t msg) {
    // Formatted with no arguments: a literal percent sign is written %% in the text.
    return zn_obj_new_exception_msg_varg(exc_type, msg);
}

zn_obj_t zn_obj_new_exception_msg_varg(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zn_obj_t o = zn_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return o;
}

namespace {
// The growable text buffer behind the message printer. Once growing has failed it stays fixed,
// and the text is cut so that one byte is always left for the terminator.
struct exc_msg_buf_t {
    byte *buf;
    // Size of buf in bytes. Between calls len stays below alloc, which leaves the byte for the
    // terminator.
    size_t alloc;
    size_t len;
    // Set after the first failed growth, so later pieces do not try the heap again.
    bool fixed;
};

void exc_msg_add_strn(void *data, const char *str, size_t len) {
    exc_msg_buf_t *b = static_cast<exc_msg_buf_t *>(data);
    // The test is >= so that the terminator's byte counts as needed. With alloc 20 and len 15,
    // four bytes fit, but five make the buffer grow to 20 + 5 + 16 = 41.
    if (len >= b->alloc - b->len && !b->fixed) {
        size_t new_alloc;
        byte *p = nullptr;
        // Both additions are checked, since a wrapped size would give a block too small for the
        // copy. On overflow p stays null and is handled like a failed allocation.
        if (!__builtin_add_overflow(b->alloc, len, &new_alloc) && !__builtin_add_overflow(new_alloc, 16, &new_alloc)) {
            p = static_cast<byte *>(m_realloc_maybe(b->buf, new_alloc, true));
        }
        // A failed reallocation leaves the old block in use, so buf and alloc are replaced only on
        // success.
        if (p == nullptr) {
            b->fixed = true;
        } else {
            b->buf = p;
            b->alloc = new_alloc;
        }
    }
    // After a failed growth the piece is cut to fill exactly what is left: with alloc 20 and len
    // 15, five bytes become four and len ends at 19. Later pieces then find no room, so the
    // message is a clean prefix without gaps.
    size_t room = b->alloc - 1 - b->len;
    if (len > room) {
        len = room;
    }
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}
} // namespace

// Builds a str object from the format and makes it the exception's single argument. It falls back
// in steps: no argument when there is no format or no str object, an empty string when there is no
// text buffer, and a shortened text when the buffer cannot grow.
zn_obj_t zn_obj_new_exception_msg_vlist(const zn_obj_type_t *exc_type, zn_rom_error_text_t fmt, va_list args) {
    if (fmt == nullptr || !gc_alloc_possible()) {
        return zn_obj_new_exception(exc_type);
    }
    // The message text may be stored compressed, so the starting size comes from its expanded
    // length. Growth is needed only when the formatted arguments take more room than that.
    size_t n = decompress_length(fmt);
    zn_obj_str_t *s = static_cast<zn_obj_str_t *>(m_malloc_maybe(sizeof(zn_obj_str_t)));
    if (s == nullptr) {
        return zn_obj_new_exception(exc_type);
    }
    s->base.type = &zn_type_str;
    exc_msg_buf_t b = {static_cast<byte *>(m_malloc_maybe(n)), n, 0, false};
    // Unlike the earlier fallbacks this one leaves args with one item, the empty string, so code
    // that reads the first argument still finds a str.
    if (b.buf == nullptr) {
        s->hash = qstr_compute_hash(reinterpret_cast<const byte *>(""), 0);
        s->len = 0;
        s->data = reinterpret_cast<const byte *>("");
    } else {
        zn_print_t print = {&b, exc_msg_add_strn};
        va_list ap;
        // Formatting consumes the list it is given. Working on a copy leaves the caller's args as
        // they were, for the caller to end.
        va_copy(ap, args);
        zn_vcprintf(&print, fmt, ap);
        va_end(ap);
        // There is room for this byte because exc_msg_add_strn keeps len below alloc. The
        // terminator is not counted in the string's len.
        b.buf[b.len] = '\0';
        // Hash and length are taken after formatting, so they match the text actually kept even
        // when it was cut.
        s->hash = qstr_compute_hash(b.buf, b.len);
        s->len = b.len;
        s->data = b.buf;
    }
    zn_obj_t arg = ZN_OBJ_FROM_PTR(s);
    return zn_obj_new_exception_args(exc_type, 1, &arg);
}

// ---- Classification ----

bool zn_obj_is_native_exception_instance(zn_obj_t self_in) {
    // The constructor slot is compared instead of walking the bases, which makes this a single
    // check. It is false for an instance of a user subclass, whose native part has to be fetched
    // with zn_obj_exception_get_native.
    const zn_obj_type_t *t = zn_obj_get_type(self_in);
    return ZN_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == zn_obj_exception_make_new;
}

// Accepts class objects only. Native classes are settled by their constructor slot, and user
// classes by looking for BaseException among their bases.
bool zn_obj_is_exception_type(zn_obj_t self_in) {
    if (!zn_obj_is_type(self_in, &zn_type_type)) {
        return false;
    }
    const zn_obj_type_t *t = static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(self_in));
    if (ZN_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == zn_obj_exception_make_new) {
        return true;
    }
    return zn_obj_is_subclass_fast(self_in, ZN_OBJ_FROM_PTR(&zn_type_BaseException));
}

bool zn_obj_is_exception_instance(zn_obj_t self_in) {
    if (zn_obj_is_native_exception_instance(self_in)) {
        return true;
    }
    if (!zn_obj_is_exception_type(ZN_OBJ_FROM_PTR(zn_obj_get_type(self_in)))) {
        return false;
    }
    // A user subclass counts once its native base object exists.
    return zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_BaseException)) != ZN_OBJ_NULL;
}

// Gives the object that holds the exception's fields: the instance itself for a native class, or
// the native base object inside an instance of a user subclass. Callers use the result without a
// null check, so an unknown object must pass zn_obj_is_exception_instance first.
zn_obj_exception_t *zn_obj_exception_get_native(zn_obj_t self_in) {
    if (zn_obj_is_native_exception_instance(self_in)) {
        return static_cast<zn_obj_exception_t *>(ZN_OBJ_TO_PTR(self_in));
    }
    zn_obj_t native = zn_obj_cast_to_native_base(self_in, ZN_OBJ_FROM_PTR(&zn_type_BaseException));
    return static_cast<zn_obj_exception_t *>(ZN_OBJ_TO_PTR(native));
}

// The value is simply the first constructor argument, or None without arguments. For StopIteration
// this is the generator's return value.
zn_obj_t zn_obj_exception_get_value(zn_obj_t self_in) {
    zn_obj_exception_t *self = zn_obj_exception_get_native(self_in);
    if (self->args->len == 0) {
        return zn_const_none;
    }
    return self->args->items[0];
}

// exc may be an instance or a class; an instance is replaced by its class before the general walk.
bool zn_obj_exception_match(zn_obj_t exc, zn_const_obj_t exc_type) {
    if (zn_obj_is_native_exception_instance(exc)) {
        // The common case: a native class's chain of single bases is walked here; a base tuple
        // takes the general walk.
        const zn_obj_type_t *t = zn_obj_get_type(exc);
        // Example: BrokenPipeError against OSError goes through ConnectionError and matches at the
        // third class. Against ValueError it climbs on to BaseException, finds no parent and
        // returns false.
        for (;;) {
            if (t == exc_type) {
                return true;
            }
            if (!ZN_OBJ_TYPE_HAS_SLOT(t, parent)) {
                return false;
            }
            const void *parent = ZN_OBJ_TYPE_GET_SLOT(t, parent);
            // The parent slot can hold a class or a tuple of bases. Every object starts with its
            // type pointer, so reading that is valid for both and tells them apart.
            if (static_cast<const zn_obj_base_t *>(parent)->type != &zn_type_type) {
                return zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(t), exc_type);
            }
            t = static_cast<const zn_obj_type_t *>(parent);
        }
    }
    if (zn_obj_is_exception_instance(exc)) {
        exc = ZN_OBJ_FROM_PTR(zn_obj_get_type(exc));
    }
    return zn_obj_is_subclass_fast(exc, exc_type);
}

// ---- Printing of one exception ----

static void print_message(const zn_print_t *print, zn_obj_exception_t *o) {
    size_t n = o->args->len;
    if (n == 0) {
        return;
    }
    // OSError(2) prints as "[Errno 2]" and the error's text, and a second argument follows after a
    // colon. If the number has no known text, the general rules below apply.
    if (o->base.type == &zn_type_OSError && n <= 2 && zn_obj_is_small_int(o->args->items[0])) {
        char buf[50];
        const char *text = zn_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
        if (text != nullptr) {
            zn_printf(print, "[Errno %d] %s", static_cast<int>(ZN_OBJ_SMALL_INT_VALUE(o->args->items[0])), text);
            if (n == 2) {
                zn_print_str(print, ": ");
                zn_obj_print_helper(print, o->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A lone argument prints as its str, so ValueError("a") gives a. With several, the whole tuple
    // prints as its repr: ('a', 'b').
    if (n == 1) {
        zn_obj_print_helper(print, o->args->items[0], PRINT_STR);
        return;
    }
    zn_obj_print_helper(print, ZN_OBJ_FROM_PTR(o->args), PRINT_REPR);
}

// The print slot reads o_in directly as a native exception, so it must be given the native object
// and not an instance of a user subclass. PRINT_EXC_SUBCLASS is a flag added to the kind, and it
// leaves out the native class name.
void zn_obj_exception_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind_in) {
    zn_obj_exception_t *o = static_cast<zn_obj_exception_t *>(ZN_OBJ_TO_PTR(o_in));
    bool is_subclass = (kind_in & PRINT_EXC_SUBCLASS) != 0;
    int kind = kind_in & ~PRINT_EXC_SUBCLASS;
    if (kind == PRINT_REPR && !is_subclass) {
        zn_printf(print, "%q", static_cast<qstr>(o->base.type->name));
        // The tuple's repr supplies the brackets, so one argument shows Python's trailing comma:
        // ValueError('a',).
        zn_obj_print_helper(print, ZN_OBJ_FROM_PTR(o->args), PRINT_REPR);
        return;
    }
    if (kind == PRINT_EXC) {
        if (!is_subclass) {
            zn_printf(print, "%q", static_cast<qstr>(o->base.type->name));
        }
        // The separator is written even when the message is empty.
        zn_print_str(print, ": ");
        print_message(print, o);
        return;
    }
    if (kind == PRINT_STR) {
        print_message(print, o);
        return;
    }
    // Reached for the repr of a subclass, where only the arguments are printed.
    zn_obj_print_helper(print, ZN_OBJ_FROM_PTR(o->args), PRINT_REPR);
}

// ---- Attributes ----

ZN_NORETURN static void raise_wrong_kind(qstr attr, qstr allowed, zn_obj_t value) {
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, allowed,
                            static_cast<qstr>(ZN_QSTR_None), zn_obj_get_type_qstr(value));
}

// One handler serves load, store and delete. A load enters with dest[0] null and leaves it null if
// the name is unknown. A store reports success by setting dest[0] to null, so an early return with
// dest unchanged means it was not handled.
void zn_obj_exception_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    zn_obj_exception_t *self = zn_obj_exception_get_native(self_in);
    if (dest[0] != ZN_OBJ_NULL) {
        // Store (dest[1] is the value) or delete (dest[1] null): only these four are writable.
        if (dest[0] != ZN_OBJ_SENTINEL || dest[1] == ZN_OBJ_NULL) {
            return;
        }
        zn_obj_t value = dest[1];
        if (attr == ZN_QSTR___cause__) {
            if (value == zn_const_none) {
                self->cause = nullptr;
            } else if (zn_obj_is_exception_instance(value)) {
                // The pointer is that of the value itself, so a load returns the same object, even
                // for a user subclass. Such a pointer is not a native exception: turn it back into
                // an object and pass it through zn_obj_exception_get_native before reading fields.
                // The same holds for context.
                self->cause = static_cast<zn_obj_exception_t *>(ZN_OBJ_TO_PTR(value));
            } else {
                raise_wrong_kind(attr, ZN_QSTR_BaseException, value);
            }
            // Runs for None too. That is how "raise X from None" hides the context: no cause is
            // left, and the context is suppressed.
            self->suppress_context = true;
        } else if (attr == ZN_QSTR___context__) {
            if (value == zn_const_none) {
                self->context = nullptr;
            } else if (zn_obj_is_exception_instance(value)) {
                self->context = static_cast<zn_obj_exception_t *>(ZN_OBJ_TO_PTR(value));
            } else {
                raise_wrong_kind(attr, ZN_QSTR_BaseException, value);
            }
        } else if (attr == ZN_QSTR___suppress_context__) {
            self->suppress_context = zn_obj_is_true(value);
        } else if (attr == ZN_QSTR___traceback__) {
            if (value == zn_const_none) {
                // None selects the shared empty record, so a later load returns that traceback
                // object and not None.
                self->traceback = ZN_EMPTY_TRACEBACK;
            } else if (zn_obj_is_type(value, &zn_type_traceback)) {
                // The record is shared, not copied: entries added later through this exception
                // also show up in any other exception that holds it.
                self->traceback = static_cast<zn_obj_traceback_t *>(ZN_OBJ_TO_PTR(value));
            } else {
                raise_wrong_kind(attr, ZN_QSTR_traceback, value);
            }
        } else {
            return;
        }
        dest[0] = ZN_OBJ_NULL;
        return;
    }

    zn_obj_tuple_t *args = self->args;
    if (attr == ZN_QSTR_args) {
        dest[0] = ZN_OBJ_FROM_PTR(args);
    } else if (attr == ZN_QSTR_value && self->base.type == &zn_type_StopIteration) {
        dest[0] = args->len > 0 ? args->items[0] : zn_const_none;
    } else if (attr == ZN_QSTR___cause__) {
        dest[0] = self->cause ? ZN_OBJ_FROM_PTR(self->cause) : zn_const_none;
    } else if (attr == ZN_QSTR___context__) {
        dest[0] = self->context ? ZN_OBJ_FROM_PTR(self->context) : zn_const_none;
    } else if (attr == ZN_QSTR___suppress_context__) {
        dest[0] = zn_obj_new_bool(self->suppress_context);
    } else if (attr == ZN_QSTR___traceback__) {
        dest[0] = self->traceback ? ZN_OBJ_FROM_PTR(self->traceback) : zn_const_none;
    } else if (zn_obj_is_subclass_fast(ZN_OBJ_FROM_PTR(self->base.type), ZN_OBJ_FROM_PTR(&zn_type_OSError))) {
        // These attributes are read from fixed argument positions: errno 0, strerror 1, filename 2
        // and filename2 4. The fourth argument has no attribute of its own.
        if (attr == ZN_QSTR_errno) {
            dest[0] = args->len > 0 ? args->items[0] : zn_const_none;
        } else if (attr == ZN_QSTR_strerror) {
            if (args->len >= 2) {
                dest[0] = args->items[1];
            } else if (args->len == 1) {
                // With only a number given, the text is looked up on each load and is None when
                // the number has none.
                char buf[50];
                const char *text = zn_common_errno_to_str(args->items[0], buf, sizeof(buf));
                dest[0] = text ? zn_obj_new_str(text, strlen(text)) : zn_const_none;
            } else {
                dest[0] = zn_const_none;
            }
        } else if (attr == ZN_QSTR_filename) {
            dest[0] = args->len >= 3 ? args->items[2] : zn_const_none;
        } else if (attr == ZN_QSTR_filename2) {
            dest[0] = args->len >= 5 ? args->items[4] : zn_const_none;
        }
    }
}

// ---- Tracebacks of an exception ----

void zn_obj_exception_clear_traceback(zn_obj_t self_in) {
    // Resets the whole chain state as well as the traceback, but keeps class and arguments. The
    // old record is only let go, not emptied, because another exception may share it.
    zn_obj_exception_t *self = zn_obj_exception_get_native(self_in);
    self->traceback = ZN_EMPTY_TRACEBACK;
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

void zn_obj_exception_initialize0(zn_obj_exception_t *o_exc, const zn_obj_type_t *type) {
    // The type must be set before the traceback is cleared: clearing goes through
    // zn_obj_exception_get_native, which looks at the object's type.
    o_exc->base.type = type;
    o_exc->args = empty_tuple();
    zn_obj_exception_clear_traceback(ZN_OBJ_FROM_PTR(o_exc));
}

// Adds one entry of three words: file, line and block. Entries are recorded innermost first, as
// the exception travels outwards. If memory runs out the entry is dropped silently, since raising
// here would disturb the exception already under way.
void zn_obj_exception_add_traceback(zn_obj_t self_in, qstr file, size_t line, qstr block) {
    zn_obj_exception_t *self = zn_obj_exception_get_native(self_in);
    zn_obj_traceback_t *emergency = &ZN_STATE_VM(zn_emergency_traceback_obj);

    // The shared empty record is constant, so the first entry needs a record of its own.
    if (self->traceback == nullptr || self->traceback == ZN_EMPTY_TRACEBACK) {
        zn_obj_traceback_t *tb = m_new_obj_maybe(zn_obj_traceback_t);
        if (tb == nullptr) {
            // There is one emergency record, so taking it discards the entries an earlier
            // exception had there.
            tb = emergency;
        }
        tb->base.type = &zn_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    zn_obj_traceback_t *tb = self->traceback;

    if (tb->data == nullptr) {
        if (tb == emergency) {
            // The emergency traceback has its own three words and never grows.
            tb->data = ZN_STATE_VM(zn_emergency_traceback_data);
        } else {
            // On failure the record stays in place without data, and the next call tries again.
            tb->data = m_new_maybe(size_t, 3);
            if (tb->data == nullptr) {
                return;
            }
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->alloc - tb->len < 3) {
        // The emergency words are static storage and must not reach realloc. The second test keeps
        // alloc within 16 bits: it can grow to 65535 words, or 21845 entries, after which further
        // outer frames are left out.
        if (tb->data == ZN_STATE_VM(zn_emergency_traceback_data) || tb->alloc > UINT16_MAX - 3) {
            return;
        }
        // Grows by exactly one entry at a time. On failure the existing entries stay valid.
        size_t *p = static_cast<size_t *>(m_realloc_maybe(tb->data, (tb->alloc + 3u) * sizeof(size_t), true));
        if (p == nullptr) {
            return;
        }
        tb->data = p;
        tb->alloc = static_cast<uint16_t>(tb->alloc + 3);
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = static_cast<uint16_t>(tb->len + 3);
}

// n counts words, not entries, so it is a multiple of three. values points into the live record,
// and adding another entry may move that memory.
void zn_obj_exception_get_traceback(zn_obj_t self_in, size_t *n, size_t **values) {
    zn_obj_exception_t *self = zn_obj_exception_get_native(self_in);
    if (self->traceback == nullptr || self->traceback->len == 0) {
        *n = 0;
        *values = nullptr;
    } else {
        *n = self->traceback->len;
        *values = self->traceback->data;
    }
}

// ---- Printing with traceback and chain ----

// True while the machine stack has room for one more level of the chain printer.
static bool chain_stack_room(void) {
    size_t limit = ZN_STATE_THREAD(stack_limit);
    size_t used = zn_stack_usage();
    // The first comparison guards the unsigned subtraction, which would wrap once the limit is
    // passed. With a limit of 8192, 6144 bytes used leaves 2048 and is enough, but 6145 is not.
    return used < limit && limit - used >= ZN_EXC_CHAIN_STACK_RESERVE;
}

static void print_traceback_entry(const zn_print_t *print, const size_t *entry) {
    zn_cprintf(print, ZN_ERROR_TEXT("  File \"%q\", line %d"), static_cast<qstr>(entry[0]), static_cast<int>(entry[1]));
    // A zero block means the entry has no function name, so the "in" part is left out.
    if (entry[2] != 0) {
        zn_printf(print, ", in %q\r\n", static_cast<qstr>(entry[2]));
    } else {
        zn_print_str(print, "\n");
    }
}

// The exception's own line (type and message), built in full before it is printed: a __str__ or
// __repr__ of an argument that raises gives the fallback text instead of leaving the printer.
static void print_exception_line(const zn_print_t *print, zn_obj_t exc) {
    vstr_t vstr;
    zn_print_t line_print;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_init_print(&vstr, 32, &line_print);
        zn_obj_print_helper(&line_print, exc, PRINT_EXC);
        // The handler is removed before the text goes out, so an exception raised by the output
        // itself reaches the caller and is not mistaken for a failing __str__.
        nlr_pop();
        print->print_strn(print->data, vstr.buf, vstr.len);
        vstr_clear(&vstr);
    } else {
        zn_printf(print, "%s: <exception str() failed>", zn_obj_get_type_str(exc));
    }
}

void zn_obj_print_exception(const zn_print_t *print, zn_obj_t exc) {
    zn_obj_print_exception_with_limit(print, exc, 0);
}

// Prints the chained exception first by calling itself, then this one's traceback and message, so
// the oldest comes out on top. For C raised while handling B, which was raised while handling A,
// the order is A, B, C. An object that is not an exception gets only its final line.
void zn_obj_print_exception_with_limit(const zn_print_t *print, zn_obj_t exc, zn_int_t limit) {
    if (zn_obj_is_exception_instance(exc)) {
        zn_obj_exception_t *native = zn_obj_exception_get_native(exc);

        // The chained exception: __context__ unless suppressed, else __cause__.
        zn_obj_t chained = ZN_OBJ_NULL;
        zn_rom_error_text_t chain_text = nullptr;
        zn_obj_t dest[2];
        if (!native->suppress_context) {
            // The links are read as attributes of exc itself, through the protected load, and a
            // null or None result counts as no link.
            zn_load_method_protected(exc, ZN_QSTR___context__, dest, true);
            if (dest[0] != ZN_OBJ_NULL && dest[0] != zn_const_none) {
                chained = dest[0];
                chain_text = ZN_ERROR_TEXT("During handling of the above exception, another exception occurred:");
            }
        }
        // The cause is tried only when no context was chosen, so each exception leads to at most
        // one other.
        if (chained == ZN_OBJ_NULL) {
            zn_load_method_protected(exc, ZN_QSTR___cause__, dest, true);
            if (dest[0] != ZN_OBJ_NULL && dest[0] != zn_const_none) {
                chained = dest[0];
                chain_text = ZN_ERROR_TEXT("The above exception was the direct cause of the following exception:");
            }
        }
        // A long chain is cut where the stack would run low, rather than overflowing it.
        if (chained != ZN_OBJ_NULL && zn_obj_is_exception_instance(chained) && chain_stack_room()) {
            zn_obj_exception_t *chained_native = zn_obj_exception_get_native(chained);
            if (!chained_native->marked) {
                // The mark stays set while the chained exception and its own chain are printed. A
                // loop of links therefore ends at the first one already being printed, and
                // clearing the mark afterwards lets a later print show it again.
                chained_native->marked = true;
                // The limit is passed on unchanged and applies to each exception's traceback
                // separately.
                zn_obj_print_exception_with_limit(print, chained, limit);
                chained_native->marked = false;
                zn_printf(print, "\n%S\n\n", chain_text);
            }
        }

        size_t n;
        size_t *values;
        zn_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            zn_cprintf(print, ZN_ERROR_TEXT("Traceback (most recent call last):\r\n"));
            size_t entries = n / 3;
            // With four entries and limit 2, the entries starting at words 9 and 6 are printed.
            // Limit 0 skips the cut and prints all four.
            if (limit >= 0) {
                size_t m = entries;
                if (limit > 0 && static_cast<zn_uint_t>(limit) < m) {
                    m = static_cast<size_t>(limit);
                }
                // Outermost (last recorded) first.
                for (size_t i = 0; i < m; i++) {
                    print_traceback_entry(print, &values[(entries - 1 - i) * 3]);
                }
            } else {
                size_t m = entries;
                // Negating in unsigned arithmetic is defined even for the most negative limit,
                // where signed negation would overflow. With limit -2, want is 2 and the entries
                // at words 0 and 3 are printed.
                zn_uint_t want = static_cast<zn_uint_t>(0) - static_cast<zn_uint_t>(limit);
                if (want < m) {
                    m = want;
                }
                // Innermost (first recorded) first.
                for (size_t i = 0; i < m; i++) {
                    print_traceback_entry(print, &values[i * 3]);
                }
            }
        }
    }
    print_exception_line(print, exc);
    zn_print_str(print, "\n");
}
