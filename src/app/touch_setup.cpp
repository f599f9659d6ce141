// The window's touch set-up of a windowed run: whether the game takes touch
// (its description has a touch handler), the gestures it claims, the pad's
// starting mode and mouse emulation; then the folder of the [Touch] settings.
#include "app/touch_setup.h"

#include "app/run_state.h"
#include "host/host_window.h"

namespace korvane {

void configure_window_touch(RunState& run, const std::string& config_folder) {
  HostWindow& window = *run.window;
  const RunOptions& o = run.options;
  window.configure_touch(o.touch_handler != nullptr, o.touch_claims, o.touch_pad_mode, run.args.touch_emulation != 0);
  window.set_touch_config_dir(config_folder.c_str());
}

}  // namespace korvane
