// supervisor.Status_Bar: the class of supervisor.status_bar.
#pragma once

#include "py/obj.h"

extern const zn_obj_type_t supervisor_status_bar_type;
