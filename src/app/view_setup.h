// The run's view at set-up: whether the resize-driven view is on, and the
// width of the extended (widescreen) view after the game's limits and the
// KORVANE_VIEW_WIDTH / KORVANE_WIDESCREEN overrides.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

struct ViewRequest {
  int32_t view_width = 240;
  int32_t fullscreen = 0;
  bool windowed = false;
  bool resize_view = false;  // asked for by the command line, the TOML or the environment
  bool quiet = false;
  bool ws_wip = false;                  // KORVANE_WS_WIP lifts the game's width limit
  const char* env_view_width = nullptr;  // KORVANE_VIEW_WIDTH, null when unset
  const char* env_widescreen = nullptr;  // KORVANE_WIDESCREEN, null when unset
  // From the game's description.
  uint16_t widescreen_max_width = 240;
  uint8_t resize_view_capable = 0;
  uint16_t resize_max_width = 0;
};

struct ViewPlan {
  bool resize_driven = false;
  int32_t requested_width = 240;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  // The lines to print to standard error, each ending in "\n".
  std::string messages;
};

ViewPlan plan_view(const ViewRequest& request);

}  // namespace korvane
