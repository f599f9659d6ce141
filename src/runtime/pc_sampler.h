// The diagnostic PC sampler and the scanline phase profile. Neither changes
// guest behaviour; both are off unless their switches are set.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace korvane {

// Starts the sampler thread once per process when KORVANE_SAMPLE is set
// (read at the first call); called by every set_active_bus.
void start_sampler();
// Whether the sampler thread runs.
bool sampler_running();

// The histogram dump as it goes to standard error: empty for an empty
// histogram or one without samples. A null name reads "dump".
std::string sample_hist_text(const char* name, const std::unordered_map<uint32_t, uint64_t>& hist);
// Writes the sampler's histogram to standard error.
void dump_sample_hist(const char* name);

// The exit line of the phase profile.
std::string phase_profile_text();

}  // namespace korvane

extern "C" {

// Scanline rendering is timed while this is set (KORVANE_PHASE_PROF, read
// at static initialisation).
extern bool g_phase_prof;
extern uint64_t g_prof_scanline_ns;
extern uint64_t g_prof_scanline_count;

}  // extern "C"
