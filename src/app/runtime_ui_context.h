// The record the runtime settings menu's callbacks share with the run: what
// the menu shows and what it asks of the run (fast-forward, pending save,
// load and rewind requests, the assist switch). The host service step reads
// the requests; the menu's callbacks set them.
#pragma once

#include <cstdint>

struct OstrikRuntimeUi;

namespace korvane {

class HostWindow;
struct RunOptions;

struct RuntimeUiContext {
  HostWindow* window = nullptr;
  OstrikRuntimeUi* menu = nullptr;
  float* gyro_factor = nullptr;
  int32_t view_mode = 0;  // 0 faithful, 1 widescreen, 2 resize-driven
  uint8_t view_mode_changed = 0;
  int32_t state_slot = 1;
  int32_t state_slot_count = 9;
  int32_t pending_save_slot = 0;
  int32_t pending_load_slot = 0;
  uint8_t pending_rewind = 0;
  uint8_t assist_tools_offered = 0;
  uint8_t assist_enabled = 1;
  uint8_t fast_forward = 0;
  int32_t fast_forward_speed = 4;
  const RunOptions* options = nullptr;
};

}  // namespace korvane
