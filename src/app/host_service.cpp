// The host service step of a windowed run and the small services beside it:
// the pause step and the frame-rate poll. Everything the window does goes
// through the run's WindowedHost seam.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/observer.h"
#include "app/run_state.h"
#include "app/solar_glue.h"
#include "app/state_slots.h"
#include "gba/bus.h"
#include "gba/ppu.h"

namespace korvane {

namespace {

// The console's own frame rate, which a rate of 0 from the game restores.
constexpr double kConsoleHz = 59.72750056960583;
// Largest sample offset apply_gyro passes on, in either direction.
constexpr int32_t kGyroLimit = 1536;

// Assist-script events due by this step, in order.
void apply_assist_script(RunState& run, HostInput& input) {
  // A loop, because several events may share one step. The cursor never goes back, which relies on
  // the script being sorted by step, as parse_assist_script demands.
  while (run.assist_cursor < run.assist_script.size() &&
         run.assist_script[run.assist_cursor].step <= run.service_count) {
    const AssistScriptEvent& e = run.assist_script[run.assist_cursor++];
    switch (e.action) {
      // Fast mode stays in the run until fast_off, while save, load and rewind change only this
      // step's input. Of two saves due together, the later slot wins.
      case AssistAction::FastOn: run.assist_fast = true; break;
      case AssistAction::FastOff: run.assist_fast = false; break;
      case AssistAction::Save: input.save_slot = static_cast<int32_t>(e.slot); break;
      case AssistAction::Load: input.load_slot = static_cast<int32_t>(e.slot); break;
      case AssistAction::Rewind: input.rewind = true; break;
    }
    std::printf("assist_script_event pump=%llu action=%s\n", static_cast<unsigned long long>(e.step), e.text.c_str());
    std::fflush(stdout);
  }
}

void apply_gyro(RunState& run, const HostInput& input) {
  gba::GbaGyro& gyro = run.bus->gyro;
  if (!gyro.enabled()) return;
  // A held mouse replaces the sensor reading. With sensitivity and calibration at 1, a mouse_dx of
  // 10 gives 250, and 100 gives 2500, which is clamped to 1536.
  const double motion = input.mouse_held ? static_cast<double>(input.mouse_dx) * 25.0 : input.gyro_z * -128.0;
  const float c = run.options.gyro_calibration;
  const double calibration = std::isfinite(c) && c > 0.0f ? c : 1.0;
  const double scaled = std::trunc(motion * run.args.gyro_sensitivity * calibration);
  // The clamp precedes the cast because converting a double outside the int32_t range is
  // undefined.
  gyro.set_sample_offset(static_cast<int32_t>(std::clamp(scaled, -1.0 * kGyroLimit, 1.0 * kGyroLimit)));
}

void apply_hotkeys(RunState& run, const HostInput& input) {
  WindowedHost& host = *run.host;
  if (input.fullscreen) {
    // Leaving fullscreen sets 0; entering uses the mode from the run's arguments, or 1 if that is
    // 0.
    host.set_fullscreen(host.fullscreen() != 0 ? 0 : (run.args.fullscreen != 0 ? run.args.fullscreen : 1));
  }
  if (input.window_bigger) host.adjust_scale(+1);
  if (input.window_smaller) host.adjust_scale(-1);
  if (input.volume_up) host.set_volume(std::min(host.volume() + 10, 100));
  if (input.volume_down) host.set_volume(std::max(host.volume() - 10, 0));
  if (input.display_perf) host.set_fps_readout(!host.fps_readout());
  if (input.pause) {
    run.paused = !run.paused;
    if (!run.paused && host.pacer_engaged()) host.pacer_reset();
  }
}

}  // namespace

void host_service_step(RunState& run) {
  if (!run.windowed || run.host == nullptr) return;
  rewind_capture_step(run);
  HostInput input = run.host->pump();
  observer_request_step(run);

  // Counted before the script runs, so the first call is step 1 and an event for step 1 fires in
  // it.
  ++run.service_count;
  apply_assist_script(run, input);
  // Placed after the script, so fast_on already acts in the step that triggers it.
  if (run.assist_fast) input.turbo = true;

  gba::GbaIo& io = run.bus->io;
  // Live keys are held back during a replay so that they do not overwrite the replayed ones.
  if (!run.replaying) io.set_keyinput(input.keys);
  apply_gyro(run, input);
  if (run.recorder.is_open()) {
    // Keys are active low, so the AND reports a key as pressed if either source presses it: 0x3FE
    // and 0x3F7 give 0x3F6.
    run.recorder.record(run.ppu->frame_count(), static_cast<uint16_t>((io.host_keys & io.synth_keys) & 0x3FFu));
  }
  if (input.quit) run.quit = true;
  if (input.entered_background || input.terminating) background_or_terminate_step(run, input);
  if (run.bus->solar.enabled()) step_solar_override(input.solar_live, input.solar_brighter, input.solar_dimmer);

  run.fast_forward_multiplier = std::clamp(run.ui.fast_forward_speed, 2, 10);
  // Either the menu setting or turbo asks for speed, but assist_allowed can refuse both.
  run.fast_forward = (run.ui.fast_forward != 0 || input.turbo) && assist_allowed(run);

  apply_hotkeys(run, input);
  slot_and_rewind_step(run, input);
}

// Holds the caller until the pause ends. The service step inside the loop is what reads the pause
// key and quit, so without it the loop could not end. It also advances service_count, so script
// events still fall due while paused.
void pause_step(RunState& run) {
  if (!run.windowed || run.host == nullptr || run.quit || !run.paused) return;
  while (run.windowed && !run.quit && run.paused) {
    host_service_step(run);
    // Shows the last picture again on each pass; the sleep below keeps the loop from spinning.
    if (!run.present_buffer.empty()) run.host->present(run.present_buffer.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (run.host->pacer_engaged()) run.host->pacer_reset();
}

void frame_rate_poll(RunState& run) {
  // Returning before host_rate is touched means a rate changed while the pacer is off is still
  // noticed once it engages.
  if (run.host == nullptr || !run.host->pacer_engaged() || run.options.frame_rate_hz == nullptr) return;
  const int rate = run.options.frame_rate_hz();
  if (rate == run.host_rate) return;
  run.host_rate = rate;
  run.host->pacer_set_target_hz(rate > 0 ? static_cast<double>(rate) : kConsoleHz);
}

}  // namespace korvane
