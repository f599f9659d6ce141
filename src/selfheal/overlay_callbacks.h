// The callback table through which a compiled library reaches the program.
#pragma once

#define KORVANE_OVERLAY_PROGRAM_SIDE 1
#include "runtime/overlay_runtime_arm.h"

extern "C" {
// runtime_should_yield widened to int for the table; exceptions pass.
int ovl_should_yield(void);
}

namespace korvane {

// Fills every entry of `table` with the program's own functions and the
// addresses of its live variables, and the version. The loader fills its
// process-wide table with it; tests fill their own.
void overlay_fill_callbacks(GbaOverlayCallbacks& table);

}  // namespace korvane
