// The callback table through which a compiled library reaches the program.
#pragma once

#define KORVANE_OVERLAY_PROGRAM_SIDE 1
#include "runtime/overlay_runtime_arm.h"

extern "C" {
// runtime_should_yield widened to int for the table; exceptions pass.
int ovl_should_yield(void);
// The two entries of a batched run (see the table).
uint32_t ovl_batch_room(uint32_t* ticks);
void ovl_tick_batch(uint32_t cycles, uint32_t ticks, uint32_t last);
}

namespace korvane {

// Fills every entry of `table` with the program's own functions and the
// addresses of its live variables, and the version. The loader fills its
// process-wide table with it; tests fill their own.
void overlay_fill_callbacks(GbaOverlayCallbacks& table);

// Whether compiled straight runs may be charged at once (on unless a test
// turns it off to compare), and how many passes were.
void overlay_set_batched_runs(bool on);
uint64_t overlay_batched_run_count();

}  // namespace korvane
