// The observing debug server next to a window ("--tcp-observe"): its start,
// the queued save and load requests the host service step carries out, and
// its stop at shutdown.
#pragma once

namespace korvane {

struct RunState;

void start_observer(RunState& run);
void observer_request_step(RunState& run);
void stop_observer(RunState& run);

}  // namespace korvane
