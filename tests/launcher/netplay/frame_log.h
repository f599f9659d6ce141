// Reading a netplay host's call log while its probe runs: the tests that
// drive a window from outside (xdotool) wait on it for what they click. Each
// frame's "pump(...)" line names the popups open in that frame ("" none,
// "##Popup_..." a menu, a modal's title), so a test waits for frames to pass
// and for a menu or dialog to be up rather than sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace frame_log {

inline bool wait_until(const std::function<bool()>& ready, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Frames drawn so far.
inline size_t frames(const std::string& log) { return count_of(log, "pump("); }

// The popups of the last frame drawn ("" when none; "?" before any frame).
inline std::string popups(const std::string& log) {
  const size_t at = log.rfind("pump(");
  if (at == std::string::npos) return "?";
  const size_t end = log.find(")\n", at);
  return end == std::string::npos ? "?" : log.substr(at + 5, end - at - 5);
}

// The top popup of a frame's list.
inline std::string top(const std::string& popups) {
  const size_t bar = popups.rfind('|');
  return bar == std::string::npos ? popups : popups.substr(bar + 1);
}

// True when a menu (not a modal dialog) is the top popup.
inline bool menu_on_top(const std::string& popups) { return top(popups).rfind("##Popup_", 0) == 0; }

}  // namespace frame_log
