// The PC sampler and the phase profile are not here yet: the sampler never
// starts and scanlines are never timed.
#include "runtime/pc_sampler.h"

namespace korvane {

void start_sampler() {}

}  // namespace korvane

extern "C" {

bool g_phase_prof = false;
uint64_t g_prof_scanline_ns = 0;
uint64_t g_prof_scanline_count = 0;

}  // extern "C"
