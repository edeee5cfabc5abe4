// Classes made at run time, their instances, super, staticmethod and classmethod.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

// An instance of a user class: its attributes, then one word per native base (0 or 1).
typedef struct _zn_obj_instance_t {
    zn_obj_base_t base;
    zn_map_t members;
    zn_obj_t subobj[];
} zn_obj_instance_t;

// staticmethod and classmethod objects (zn_obj_static_class_method_t) are declared in py/obj.h.

// Marks a native object not yet built; also the function super().__init__() reaches.
extern const zn_obj_fun_builtin_var_t zn_native_base_init_wrapper_obj;

zn_obj_instance_t *zn_obj_new_instance(const zn_obj_type_t *cls, const zn_obj_type_t **native_base);
zn_obj_t zn_obj_instance_make_new(const zn_obj_type_t *self, size_t n_args, size_t n_kw, const zn_obj_t *args);
zn_obj_t zn_obj_instance_call(zn_obj_t self_in, size_t n_args, size_t n_kw, const zn_obj_t *args);
void zn_obj_instance_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest);
// Method-form load from an instance of a user class, with the result zn_load_method gives, for
// the common cases: an instance member, or a member of the class or of a single-base chain of
// user classes above it when the class has no attribute hooks. False, with dest untouched, when
// the general lookup must answer.
bool zn_obj_instance_load_method_fast(zn_obj_t self_in, qstr attr, zn_obj_t *dest);
// The same after the instance's members were searched without success.
bool zn_obj_instance_load_class_attr_fast(zn_obj_t self_in, qstr attr, zn_obj_t *dest);
zn_obj_t zn_obj_instance_getiter(zn_obj_t self_in, zn_obj_iter_buf_t *iter_buf);
bool zn_obj_instance_is_callable(zn_obj_t self_in);
void zn_obj_assert_native_inited(zn_obj_t native_object);

zn_obj_t zn_obj_is_subclass(zn_obj_t object, zn_obj_t classinfo);
zn_obj_t zn_builtin_isinstance(zn_obj_t object, zn_obj_t classinfo);
zn_obj_t zn_builtin_issubclass(zn_obj_t object, zn_obj_t classinfo);
extern const zn_obj_fun_builtin_fixed_t zn_builtin_isinstance_obj;
extern const zn_obj_fun_builtin_fixed_t zn_builtin_issubclass_obj;

static inline bool zn_obj_is_instance_type(const zn_obj_type_t *type) {
    return (type->flags & ZN_TYPE_FLAG_USER_CLASS) != 0;
}

// Member conversion (zn_convert_member_lookup) with its common case answered inline: a function
// found in type that binds to a self that is not null.
static inline void zn_convert_member(zn_obj_t self, const zn_obj_type_t *type, zn_obj_t member, zn_obj_t *dest) {
    if (self != ZN_OBJ_NULL && zn_obj_is_obj(member)) {
        uint16_t flags = static_cast<const zn_obj_base_t *>(member)->type->flags;
        // A built-in function stored in a user class stays unbound: the general conversion says so.
        if ((flags & ZN_TYPE_FLAG_BIND_SELF) && !((flags & ZN_TYPE_FLAG_NATIVE_FUN) && zn_obj_is_instance_type(type))) {
            dest[0] = member;
            dest[1] = self;
            return;
        }
    }
    zn_convert_member_lookup(self, type, member, dest);
}
