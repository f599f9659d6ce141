/*
 * Times one render from construction to destruction, then keeps its phase times for later queries
 * and prints some of them; when disabled, it does neither.
 */
#include "game/isolated/scene_host_profile.h"

#include <cstdio>

namespace {
uint32_t g_profiles = 0;
SceneHostPhases g_last;
}  // namespace

SceneHostProfile::SceneHostProfile(bool on) : enabled(on) {
  if (enabled) mark = std::chrono::steady_clock::now();
}

SceneHostProfile::~SceneHostProfile() {
  if (!enabled) return;
  // Must precede the copy and the print, which both include cleanup.
  end(cleanup);
  // Filled by position, so this order must match the fields of SceneHostPhases.
  g_last = {save, construct, configure, load, execute, compose, restore, cleanup};
  const uint32_t n = ++g_profiles;
  if (n <= 30 || n % 30 == 0) {
    std::fprintf(stderr,
                 "scene_host_profile: n=%u save=%.3f construct=%.3f configure=%.3f load=%.3f execute=%.3f "
                 "compose=%.3f restore=%.3f cleanup=%.3f total=%.3f\n",
                 n, save, construct, configure, load, execute, compose, restore, cleanup, total());
  }
}

uint32_t scene_host_profiles_written() { return g_profiles; }

SceneHostPhases last_scene_host_phases() { return g_last; }
