// Calls of bus methods by name: the bus devices reach their bus only through ordinary method
// calls, so any object with the busio method names (a Python class included) is a bus.
#pragma once

#include "py/obj.h"

// bus.name(*items[:n_pos], **dict(pairs of items[n_pos:])): n_kw key/value pairs follow the
// positional words, keys as interned-string words; at most PLENWICK_BUS_CALL_MAX_WORDS words in
// all (writeto_then_readfrom: three positional words and four keyword pairs).
constexpr size_t PLENWICK_BUS_CALL_MAX_WORDS = 11;

zn_obj_t plenwick_bus_call(zn_obj_t bus, qstr name, size_t n_pos, size_t n_kw, const zn_obj_t *items);
