// Slots, suspend and rewind. Every load runs the post-load steps: the
// machine was replaced, so the runtime's clock, fingerprints and epoch start
// over, and the present paths take the restored frame as the last shown.
#include "app/state_slots.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/exit_reports.h"
#include "app/run_state.h"
#include "app/touch_input.h"
#include "debug/mod_state.h"
#include "debug/mods.h"
#include "debug/save_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "selfheal/overlay_loader.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "[korvane:runtime] ";
// How far one rewind goes back, in frames; set_up_rewind likewise counts 60 frames to a second.
constexpr uint64_t kRewindFrames = 60;

uint64_t frame_number(const RunState& run) { return run.ppu->frame_count(); }

// Must follow each successful load. frames_seen is taken from the restored PPU, so frames the
// replaced machine ran are not counted against the new one.
void post_load_steps(RunState& run, bool notify_mod_audio) {
  if (notify_mod_audio) gba_mod_audio_on_savestate_load();
  run.frames_seen = frame_number(run);
  g_runtime_cycles = 0;
  runtime_fp_reset();
  ++g_runtime_state_epoch;
}

// After a load into a running game (slot, rewind): the frame before the
// restored one counts as shown, so the restored frame is presented next.
void after_running_load(RunState& run) {
  // At frame 0 the subtraction wraps, and the result still differs from the restored frame, which
  // is all that matters here.
  run.last_presented_frame = frame_number(run) - 1;
  if (run.host != nullptr && run.host->pacer_engaged()) run.host->pacer_reset();
}

// The error_code form does not throw, so a path that cannot be examined counts as absent.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void save_slot(RunState& run, int32_t slot) {
  const std::string path = slot_path(run, slot);
  std::string error;
  if (debug::save_state(path.c_str(), state_context(run), &error)) {
    std::printf("savestate_saved slot=%d path=\"%s\"\n", slot, path.c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "%ssavestate save (slot %d) failed: %s\n", kTag, slot, error.c_str());
  }
}

void load_slot(RunState& run, int32_t slot) {
  const std::string path = slot_path(run, slot);
  std::string error;
  // A failed load returns before the steps below, so the rewind history is kept.
  if (!load_state_file(run, path, &error)) {
    std::fprintf(stderr, "%ssavestate load (slot %d) failed: %s\n", kTag, slot, error.c_str());
    return;
  }
  after_running_load(run);
  std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", slot, path.c_str(), g_cpu.R[15],
              static_cast<unsigned long long>(frame_number(run)));
  std::fflush(stdout);
  // The history belongs to the machine that was replaced.
  run.rewind.points.clear();
  // Due at once, so the new history begins with the restored frame.
  run.rewind.next_capture = frame_number(run);
}

// Restores the newest point at least 60 frames old. At frame 1000 the target is 940, so with
// points at 930, 938 and 946 it takes 938. Before frame 60 the target is 0, and only a point from
// frame 0 will do.
void rewind(RunState& run) {
  RewindHistory& h = run.rewind;
  const uint64_t frame = frame_number(run);
  const uint64_t target = frame >= kRewindFrames ? frame - kRewindFrames : 0;
  // The size is no valid index and stands for nothing found.
  size_t chosen = h.points.size();
  for (size_t i = h.points.size(); i-- > 0;) {
    if (h.points[i].frame <= target) {
      chosen = i;
      break;
    }
  }
  if (chosen == h.points.size()) {
    std::fprintf(stderr, "%srewind history is not ready yet\n", kTag);
    return;
  }
  const std::vector<uint8_t>& image = h.points[chosen].image;
  std::string error;
  if (!debug::load_state_bytes(image.data(), image.size(), state_context(run), &error)) {
    std::fprintf(stderr, "%srewind failed: %s\n", kTag, error.c_str());
    return;
  }
  // Mod voices keep playing through a rewind.
  post_load_steps(run, false);
  // Points after the chosen one belong to a future that has just been undone. The chosen point
  // stays, and the last buffer removed becomes the spare for the next capture.
  while (h.points.size() > chosen + 1) {
    h.spare = std::move(h.points.back().image);
    h.points.pop_back();
  }
  after_running_load(run);
  // The chosen point already covers this frame, so the next capture waits a full interval.
  h.next_capture = frame_number(run) + h.interval;
  std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(frame_number(run)));
  std::fflush(stdout);
}

}  // namespace

// The context only borrows: its pointers lead into the run, so it must not outlive the run or a
// change to rom_sha1.
debug::SnapshotContext state_context(RunState& run) {
  debug::SnapshotContext ctx;
  ctx.bus = run.bus.get();
  ctx.ppu = run.ppu.get();
  ctx.rom_sha1_hex = run.rom_sha1.c_str();
  // The order every mode uses, so META means the same whoever saved it.
  ctx.counter_a = &run.dispatch_steps;
  ctx.counter_b = &run.halted_cycles;
  ctx.counter_c = &run.frames_seen;
  ctx.mods = &debug::global_mod_state_registry();
  return ctx;
}

// With a state directory, slot 3 is the file state3 in it, the same for whatever ROM is loaded.
// Without one it sits beside the ROM, where game.gba gives game.state3.
std::string slot_path(const RunState& run, int32_t slot) {
  const std::string number = std::to_string(slot);
  if (!run.args.state_dir.empty()) return (fs::path(run.args.state_dir) / ("state" + number)).string();
  return fs::path(run.args.rom_path).replace_extension(".state" + number).string();
}

std::string suspend_state_path(const RunState& run) {
  return fs::path(run.args.rom_path).replace_extension(".suspend.state").string();
}

// The marker says that a suspend state is waiting to be resumed. The state file alone does not
// trigger a resume.
std::string suspend_marker_path(const RunState& run) {
  return fs::path(run.args.rom_path).replace_extension(".suspend.pending").string();
}

void remove_suspend_marker(const RunState& run) {
  std::error_code ignored;
  fs::remove(suspend_marker_path(run), ignored);
}

// The switch counts only when assist tools are offered; otherwise the tools are allowed whatever
// it says.
bool assist_allowed(const RunState& run) { return run.options.assist_tools_offered == 0 || run.ui.assist_enabled != 0; }

void set_up_rewind(RunState& run) {
  RewindHistory& h = run.rewind;
  h.points.clear();
  // An interval of 0 would divide by zero in the capacity below.
  h.interval = run.options.rewind_interval != 0 ? run.options.rewind_interval : 1;
  const uint64_t seconds = run.options.rewind_seconds;
  // Rounds up, then adds one because n points span only n - 1 intervals. For 10 seconds at
  // interval 7: (600 + 6) / 7 = 86, plus 1 is 87 points, which span 602 frames.
  h.capacity = seconds == 0 ? 0 : static_cast<size_t>((seconds * 60 + h.interval - 1) / h.interval + 1);
  h.next_capture = frame_number(run);
}

bool load_state_file(RunState& run, const std::string& path, std::string* error) {
  if (!debug::load_state(path.c_str(), state_context(run), error)) return false;
  post_load_steps(run, true);
  return true;
}

// An explicit state file wins, and the suspend files are then left alone. Its failure ends the
// start, since the user asked for that state, while a failed suspend resume only falls back to a
// normal boot.
int start_up_loads(RunState& run) {
  std::string error;
  if (!run.args.load_state.empty()) {
    const std::string& path = run.args.load_state;
    if (!load_state_file(run, path, &error)) {
      std::fprintf(stderr, "%s--load-state \"%s\" failed: %s\n", kTag, path.c_str(), error.c_str());
      overlay_loader_shutdown();
      runtime_shutdown();
      return 1;
    }
    std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", path.c_str(), g_cpu.R[15],
                static_cast<unsigned long long>(frame_number(run)));
    std::fflush(stdout);
    return -1;
  }
  if (run.options.resume_suspend_at_start != 1) return -1;
  const std::string marker = suspend_marker_path(run);
  const std::string state = suspend_state_path(run);
  // A marker without its state is left for a later start to find.
  if (!file_exists(marker) || !file_exists(state)) return -1;
  if (load_state_file(run, state, &error)) {
    std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                static_cast<unsigned long long>(frame_number(run)));
    std::fflush(stdout);
    run.last_presented_frame = frame_number(run) - 1;
  } else {
    std::fprintf(stderr, "%ssuspend resume failed: %s (booting normally)\n", kTag, error.c_str());
  }
  // Removed after a failure too, so a state that will not load is not tried again at every start.
  remove_suspend_marker(run);
  return -1;
}

void rewind_capture_step(RunState& run) {
  RewindHistory& h = run.rewind;
  const uint64_t frame = frame_number(run);
  if (h.capacity == 0 || !assist_allowed(run) || frame < h.next_capture) return;
  std::string error;
  // Writes into the spare buffer, which then moves into the history. Once the history is over
  // capacity, the oldest point is dropped and its buffer becomes the next spare.
  if (debug::save_state_bytes(&h.spare, state_context(run), &error)) {
    h.points.push_back(RewindPoint{frame, std::move(h.spare)});
    h.spare = {};
    while (h.points.size() > h.capacity) {
      h.spare = std::move(h.points.front().image);
      h.points.pop_front();
    }
  } else {
    std::fprintf(stderr, "%srewind capture failed: %s\n", kTag, error.c_str());
  }
  // Moves on after a failure as well, so a failing capture is retried once per interval and not on
  // every step.
  h.next_capture = frame + h.interval;
}

// Writes the battery save first, then the diagnostics, then the suspend state. A failure in one
// does not stop the next, as the process may not get another chance to save.
void background_or_terminate_step(RunState& run, const HostInput& input) {
  const bool terminating = input.terminating;
  const uint64_t frame = frame_number(run);
  const bool flushed = write_run_battery_save(run) != BatterySaveResult::Failed;
  write_session_diagnostics(run.options, terminating ? "terminating" : "background", frame, touch_diagnostics_json);
  const std::string state = suspend_state_path(run);
  std::string error;
  const bool saved = debug::save_state(state.c_str(), state_context(run), &error);
  // The marker comes after a successful state save, so a failed save does not announce a new state
  // to resume.
  if (saved) {
    std::ofstream marker(suspend_marker_path(run), std::ios::binary | std::ios::trunc);
    marker << frame << '\n';
  }
  if (terminating) run.terminate_wrote_suspend = saved;
  std::fprintf(stderr, "%s%s: save=%s suspend_state=%s%s%s\n", kTag, terminating ? "terminating" : "entering background",
               flushed ? "flushed" : "FAILED", saved ? state.c_str() : "FAILED ", saved ? "" : error.c_str(), "");
  std::fflush(stderr);
  if (terminating) return;
  if (run.host->wait_for_foreground()) {
    // The run goes on in memory, so the next start must not resume this state. The pacer is reset
    // so that the time spent away is not treated as lateness.
    remove_suspend_marker(run);
    if (run.host->pacer_engaged()) run.host->pacer_reset();
  } else {
    run.quit = true;
  }
}

// Saves come before loads: if both name the same slot, the load brings back what was just saved.
// Rewind comes last, so after a successful load in the same step it finds an empty history.
void slot_and_rewind_step(RunState& run, HostInput& input) {
  int32_t save = input.save_slot;
  int32_t load = input.load_slot;
  // The menu's requests replace the keys' and are used up.
  if (run.ui.pending_save_slot != 0) {
    save = run.ui.pending_save_slot;
    run.ui.pending_save_slot = 0;
  }
  if (run.ui.pending_load_slot != 0) {
    load = run.ui.pending_load_slot;
    run.ui.pending_load_slot = 0;
  }
  // Tested after the menu's requests are cleared, so a request made while assist is off is dropped
  // and does not fire later.
  const bool allowed = assist_allowed(run);
  if (allowed && save > 0) save_slot(run, save);
  if (allowed && load > 0) load_slot(run, load);
  const bool rewind_requested = input.rewind || run.ui.pending_rewind != 0;
  run.ui.pending_rewind = 0;
  if (rewind_requested && allowed) rewind(run);
}

}  // namespace korvane
