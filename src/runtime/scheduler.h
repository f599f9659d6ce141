// The guest cycle clock and the device scheduler.
#pragma once

#include <cstdint>

extern "C" {

// The guest cycle clock.
extern uint64_t g_runtime_cycles;
// Number of VBlank starts seen.
extern uint64_t g_runtime_vblank_starts;

}  // extern "C"
