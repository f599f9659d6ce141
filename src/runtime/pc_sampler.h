// The diagnostic PC sampler and the scanline phase profile.
#pragma once

#include <cstdint>

namespace korvane {

// Starts the sampler thread once per process when KORVANE_SAMPLE is set.
void start_sampler();

}  // namespace korvane

extern "C" {

// Scanline rendering is timed while this is set.
extern bool g_phase_prof;
extern uint64_t g_prof_scanline_ns;
extern uint64_t g_prof_scanline_count;

}  // extern "C"
