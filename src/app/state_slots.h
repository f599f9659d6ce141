// The run's save-state duties: the snapshot context of every save and load,
// the slot, suspend and marker files, the start-up loads, and what the host
// service step does with slots, rewind and background or terminate events.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "host/host_input.h"

namespace korvane {

struct RunState;

// One rewind history entry.
struct RewindPoint {
  uint64_t frame = 0;
  std::vector<uint8_t> image;
};

// The rewind history, oldest first. An evicted entry's buffer is kept for
// the next capture, so a full history takes images without allocating.
struct RewindHistory {
  std::deque<RewindPoint> points;
  size_t capacity = 0;  // 0: no rewind
  uint64_t interval = 1;
  uint64_t next_capture = 0;
  std::vector<uint8_t> spare;
};

// The run's machine, ROM digest, counters (dispatch steps, halted cycles,
// frames seen) and the process-wide mod-state registry.
debug::SnapshotContext state_context(RunState& run);

std::string slot_path(const RunState& run, int32_t slot);
std::string suspend_state_path(const RunState& run);
std::string suspend_marker_path(const RunState& run);
void remove_suspend_marker(const RunState& run);

// Whether assist tools (fast-forward, rewind, slots) may act.
bool assist_allowed(const RunState& run);

// Sizes the rewind history from the description (set-up).
void set_up_rewind(RunState& run);

// Loads a state file into the run's machine and runs the post-load steps.
bool load_state_file(RunState& run, const std::string& path, std::string* error);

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
