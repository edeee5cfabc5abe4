// Stand-in for the safe-mode reset until the supervisor has it: report and stop.
#include <stdio.h>
#include <stdlib.h>

#include "supervisor/shared/safe_mode.h"

void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "reset into safe mode %d\n", static_cast<int>(reason));
    _Exit(70);
}
