// Small helpers with the kernel's names: bit masks, array sizes, and the container of a member.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef BIT
#define BIT(n) (1UL << (n))
#endif
#ifndef ARRAY_SIZE
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif
#ifndef CONTAINER_OF
// The record that holds the member `field` at address ptr.
#define CONTAINER_OF(ptr, type, field) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, field)))
#endif
