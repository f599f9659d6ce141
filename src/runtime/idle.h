// Idle-loop elision: a polling loop whose iterations change nothing has the
// clock advanced over whole iterations up to the next device event.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

extern bool g_idle_elision_on;
extern uint64_t g_idle_skipped_cycles;
extern uint64_t g_idle_skipped_iters;
extern uint64_t g_idle_confirmed_sites;
// Skips at loops polling VCOUNT; the hang watchdog counts them as progress.
extern uint64_t g_vcount_spin_progress;

}  // extern "C"

namespace korvane {

// Forgets every loop site and zeroes the VCOUNT-spin progress.
void runtime_idle_reset();
size_t runtime_idle_site_count();

}  // namespace korvane
