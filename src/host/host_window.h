// The game window. This build has no window yet: the class answers that it
// is unavailable and refuses every request, so headless runs are chosen.
#pragma once

namespace korvane {

class HostWindow {
 public:
  HostWindow() = default;
  ~HostWindow() = default;
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Whether this build can open a window at all.
  static bool is_available();

  // Resizes the open window; false when refused (always, without a window).
  bool set_window_size(int width, int height);
};

}  // namespace korvane
