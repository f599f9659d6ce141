// The observing debug server is not part of this build yet: nothing starts,
// nothing is queued, nothing stops.
#include "app/observer.h"

namespace korvane {

void start_observer(RunState&) {}
void observer_request_step(RunState&) {}
void stop_observer(RunState&) {}

}  // namespace korvane
