// Tests share one process, and the settings are process-wide: a child that
// starts the program puts them back to their values at process start.
#pragma once

#include "config.h"

inline void reset_settings() {
    expt_no = 0;
    NRINGS = 6;
    NPINWHEELS = 6;
    STATIC2 = 0;
    SPEED = 0.0f;
    offset1 = 0;
    offset2 = 0;
    contrast = 0;
}
