// Heap and background-callback services for the engine tests, which link the number engine
// alone: allocations come from the C library and every call is counted.
#include "heap_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include "supervisor/shared/background_callback.h"

size_t fixture_live_allocs = 0;
size_t fixture_background_runs = 0;

void *m_malloc(size_t n) {
    void *p = calloc(1, n ? n : 1);
    if (!p) {
        m_malloc_fail(n);
    }
    ++fixture_live_allocs;
    return p;
}

void *m_malloc_without_collect(size_t n) {
    return m_malloc(n);
}

void *m_malloc_maybe(size_t n) {
    return m_malloc(n);
}

void *m_realloc(void *ptr, size_t n) {
    if (!ptr) {
        return m_malloc(n);
    }
    void *p = realloc(ptr, n ? n : 1);
    if (!p) {
        m_malloc_fail(n);
    }
    return p;
}

void m_free(void *ptr) {
    if (ptr) {
        --fixture_live_allocs;
        free(ptr);
    }
}

void m_malloc_fail(size_t n) {
    fprintf(stderr, "allocation of %zu bytes failed\n", n);
    abort();
}

void background_callback_run_all(void) {
    ++fixture_background_runs;
}
