// The run's touch set-up: the window's pad and its settings folder, and for
// a description with a touch handler (this game has none) the hub's claims,
// the headless presentation and the VBlank input hook that hands the
// handler each frame's batch.
#include "app/touch_setup.h"

#include <cstdio>

#include "app/run_state.h"
#include "app/touch_input.h"
#include "gba/ppu.h"
#include "host/host_window.h"
#include "host/touch_hub.h"
#include "runtime/env_switch.h"
#include "runtime/yield.h"

namespace korvane {

void configure_window_touch(RunState& run, const std::string& config_folder) {
  HostWindow& window = *run.window;
  const RunOptions& o = run.options;
  window.configure_touch(o.touch_handler != nullptr, o.touch_claims, o.touch_pad_mode, run.args.touch_emulation != 0);
  window.set_touch_config_dir(config_folder.c_str());
}

void publish_headless_touch_presentation(const RunState& run) {
  const gba::GbaPpu& ppu = *run.ppu;
  TouchPresentation p;
  p.view_width = static_cast<int32_t>(240 + ppu.margin_left() + ppu.margin_right());
  p.view_height = static_cast<int32_t>(160 + ppu.margin_top() + ppu.margin_bottom());
  p.drawable_width = p.layout_width = p.view_width * 4;
  p.drawable_height = p.layout_height = p.view_height * 4;
  p.layout_x = p.layout_y = 0;
  p.integer_scale = 4;
  p.margin_left = ppu.margin_left();
  p.margin_right = ppu.margin_right();
  p.margin_top = ppu.margin_top();
  p.margin_bottom = ppu.margin_bottom();
  p.px_per_mm = 16.0f;
  TouchHub::instance().set_presentation(p);
}

void set_up_touch_input(RunState& run) {
  const RunOptions& o = run.options;
  if (o.touch_handler == nullptr) return;
  const char* replay = env::value("KORVANE_INPUT_REPLAY");
  const bool replaying = replay != nullptr && replay[0] != '\0';
  TouchHub::instance().set_claims(o.touch_claims);
  if (run.window == nullptr) publish_headless_touch_presentation(run);
  runtime_set_vblank_input_hook([&run] { run_game_vblank_input_hook(run); });
  if (!run.quiet) {
    std::printf("touch_policy=ENABLED claims=0x%x%s\n", o.touch_claims, replaying ? " (suspended: input replay)" : "");
  }
}

std::string touch_diagnostics_json() { return TouchHub::instance().diagnostics_json(); }

}  // namespace korvane
