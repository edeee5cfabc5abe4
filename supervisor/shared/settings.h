// settings.toml: single keys read on demand from the root of the internal drive, without heap
// use for the typed getters (usable before the interpreter exists).
#pragma once

#include "py/obj.h"

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;

// Typed getters: the out value is written only on success; UNICODE, LENGTH and BAD_VALUE print
// a report on the console.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len);
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_bool(const char *key, bool *value);
settings_err_t settings_get_float(const char *key, zn_float_t *value);

// Silent getters that need the collected heap.
settings_err_t settings_get_obj(const char *key, zn_obj_t *value);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
