// Counters of the test heap and background-callback services (heap_fixture.cpp).
#pragma once

#include "py/misc.h"

extern size_t fixture_live_allocs;
extern size_t fixture_background_runs;
