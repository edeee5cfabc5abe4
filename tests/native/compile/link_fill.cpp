// Weak fallbacks for core functions whose areas are still being written, so that this test links
// before the whole core does. Nothing in these tests calls them; a real definition replaces each.
#include <stdlib.h>
