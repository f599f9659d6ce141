// What one run of korvane::run_game owns and counts: the arguments, the
// images, the machine, the run counters and flags, and the per-run services
// (input traces, memory trace, flush policy). The set-up, the frame loop and
// the shutdown share it; the runtime's hooks reach it by reference.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/battery_save.h"
#include "app/frame_phase.h"
#include "app/input_trace.h"
#include "app/memory_trace.h"
#include "app/run_args.h"
#include "app/run_options.h"
#include "app/runtime_ui_context.h"
#include "app/state_slots.h"
#include "app/windowed_host.h"
#include "gba/bios.h"
#include "gba/rom_header.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace korvane {

class HostWindow;
class FramePacer;
struct Observer;

struct RunState {
  explicit RunState(const RunOptions& o);
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  const RunOptions& options;
  config::Args args;
  std::string program_path;

  gba::GbaBios bios;
  std::vector<uint8_t> rom;
  std::string rom_sha1;
  gba::RomHeader header;
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
  SaveConfiguration save_config;
  std::string save_error;

  bool windowed = false;
  bool quiet = false;
  bool widescreen_installed = false;  // the description's install_widescreen runs once a run
  bool ws_wip = false;
  bool present_in_place = true;  // KORVANE_PRESENT_IN_PLACE starting with "0", or the sidecar, turns it off

  // Run counters and flags.
  bool quit = false;
  bool paused = false;
  bool fast_forward = false;
  int32_t fast_forward_multiplier = 4;
  uint64_t frames_seen = 0;
  uint64_t last_presented_frame = ~0ull;
  int32_t presented_frames = 0;
  uint64_t dispatch_steps = 0;
  uint64_t halted_slices = 0;
  uint64_t halted_cycles = 0;
  uint32_t slice_cycles = 0;
  int32_t host_rate = 0;
  int32_t frame_dumps_written = 0;
  int64_t step_limit = -1;  // -1: none
  uint64_t loop_start_frame = 0;
  uint64_t loop_end_frame = 0;
  std::chrono::steady_clock::time_point loop_start_time;
  std::chrono::steady_clock::time_point loop_end_time;

  // Frame dumps of the loop's own present path.
  std::string framedump_dir;
  uint64_t framedump_start = 0;
  int32_t framedump_count = 200;
  FramePhaseRing phases{std::string(), nullptr};

  // Memory trace.
  MemoryTrace memory_trace;
  uint64_t last_trace_frame = ~0ull;

  // Input: recording, replaying, the demo pattern.
  InputTraceRecorder recorder;
  std::vector<InputTraceEvent> replay_events;
  bool replaying = false;
  size_t replay_index = 0;
  std::vector<AssistScriptEvent> assist_script;
  std::string demo_input;  // empty: none
  std::string boss_strategy = "golem_attempt";
  uint64_t demo_last_frame = ~0ull;

  // The widescreen sidecar's last handled frame.
  uint64_t sidecar_last_frame = ~0ull;

  BatteryFlushPolicy flush_policy;
  // Set when a terminate event wrote the suspend state: its marker then
  // outlives the shutdown.
  bool terminate_wrote_suspend = false;
  RewindHistory rewind;

  // Windowed runs: the window (constructed in every run, opened only when
  // windowed), the pacer, and the seam the windowed road calls them through.
  std::unique_ptr<HostWindow> window;
  std::unique_ptr<FramePacer> pacer;
  std::unique_ptr<WindowedHost> host;
  RuntimeUiContext ui;
  std::vector<uint8_t> present_buffer;  // the picture handed to the window
  uint32_t slices_since_service = 0;
  // The host service step's count and the assist script's cursor and fast flag.
  uint64_t service_count = 0;
  size_t assist_cursor = 0;
  bool assist_fast = false;

  // The observing debug server beside the window ("--tcp-observe").
  std::unique_ptr<Observer> observer;
};

// Everything from the arguments to the first loop iteration (run_game.cpp).
// Returns -1 to go on to the frame loop, or the exit code of a failed set-up.
int set_up_run(RunState& run, int argc, char** argv);

// The hooks that reach the run's locals go before them, whatever path the
// run took; declared right after the run's state.
struct RunHookGuard {
  RunState& run;
  ~RunHookGuard();
};

// The frame loop and its pieces (frame_loop.cpp).
void run_guest_slice(RunState& run);
void run_frame_loop(RunState& run);
bool headless_present_hook(RunState& run);
void frame_start_hook(RunState& run);
// The description's frame_view with the current view (it must have one).
void call_frame_view(RunState& run);
void input_replay_step(RunState& run);
// Windowed runs: the frame-present hook (true ends the guest), its body for
// frame `frame`, and the host-service hook.
bool run_game_present_hook(RunState& run);
// The VBlank input hook of a description with a touch handler (touch_input.h
// says what it hands the handler).
void run_game_vblank_input_hook(RunState& run);
bool present_frame_in_place(RunState& run, uint64_t frame);
void run_game_host_service_hook(RunState& run);
// The loop's own present path for a new frame (presentation in place off).
void loop_present_path(RunState& run, uint64_t frame);
// Sound of the frame just shown, to the window: at most this many samples
// drained, mixed with the mods' audio and pushed; dropped while
// fast-forwarding.
constexpr size_t kAudioHandOffSamples = 2048;
void audio_hand_off(RunState& run);
void battery_flush_step(RunState& run, uint64_t frame);
// The battery save of the run's bus and save path.
BatterySaveResult write_run_battery_save(RunState& run);

// The host service step and the small per-frame services beside it
// (host_service.cpp).
void host_service_step(RunState& run);
void pause_step(RunState& run);
void frame_rate_poll(RunState& run);

// The shutdown after the frame loop; returns the exit code (run_shutdown.cpp).
int shut_down_run(RunState& run);

}  // namespace korvane
