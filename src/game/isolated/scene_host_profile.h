// Host time of one isolated render's phases ("scene_host_profile:" lines):
// each phase end adds the time since the last mark; what is left when the
// render returns is its clean-up.
#pragma once

#include <chrono>
#include <cstdint>

struct SceneHostProfile {
  bool enabled = false;
  std::chrono::steady_clock::time_point mark{};
  double save = 0, construct = 0, configure = 0, load = 0, execute = 0, compose = 0, restore = 0, cleanup = 0;

  explicit SceneHostProfile(bool on);
  ~SceneHostProfile();
  SceneHostProfile(const SceneHostProfile&) = delete;
  SceneHostProfile& operator=(const SceneHostProfile&) = delete;

  // Adds the milliseconds since the mark to `phase` and marks now.
  void end(double& phase) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    phase += std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
  }
  double total() const { return save + construct + configure + load + execute + compose + restore + cleanup; }
};

// Profiles written so far (the line of the nth goes out while n <= 30 or
// n is a multiple of 30).
uint32_t scene_host_profiles_written();

// The phases of the last profiled render, in milliseconds.
struct SceneHostPhases {
  double save = 0, construct = 0, configure = 0, load = 0, execute = 0, compose = 0, restore = 0, cleanup = 0;
};
SceneHostPhases last_scene_host_phases();
