// Save states are not part of this build yet: a start from a state file is
// refused, and the host service step's state duties do nothing.
#include "app/state_slots.h"

#include <cstdio>

#include "app/run_state.h"
#include "runtime/exceptions.h"
#include "selfheal/overlay_loader.h"

namespace korvane {

int start_up_loads(RunState& run) {
  if (run.args.load_state.empty()) return -1;
  std::fprintf(stderr, "[korvane:runtime] --load-state \"%s\" failed: save states are not available in this build\n",
               run.args.load_state.c_str());
  overlay_loader_shutdown();
  runtime_shutdown();
  return 1;
}

void rewind_capture_step(RunState&) {}
void background_or_terminate_step(RunState&, const HostInput&) {}
void slot_and_rewind_step(RunState&, HostInput&) {}

}  // namespace korvane
