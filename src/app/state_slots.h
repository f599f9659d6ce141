// The run's save-state duties: the start-up loads, and what the host service
// step does with slots, rewind and background or terminate events.
#pragma once

#include "host/host_input.h"

namespace korvane {

struct RunState;

// "--load-state" and the suspend resume, before the first guest slice.
// -1 to go on, else the exit code of a failed start.
int start_up_loads(RunState& run);

// The host service step's first duty: a rewind capture when one is due.
void rewind_capture_step(RunState& run);
// The pump reported that the application enters the background or is
// being terminated.
void background_or_terminate_step(RunState& run, const HostInput& input);
// The host service step's last duty: slot saves and loads, then rewind.
void slot_and_rewind_step(RunState& run, HostInput& input);

}  // namespace korvane
