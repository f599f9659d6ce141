// The guest cycle clock. Devices are not stepped yet: a charge only advances
// the clock.
#include "runtime/scheduler.h"

#include "runtime/runtime_arm.h"

extern "C" {

uint64_t g_runtime_cycles = 0;
uint64_t g_runtime_vblank_starts = 0;

void runtime_tick(uint32_t cycles) { g_runtime_cycles += cycles; }

}  // extern "C"
