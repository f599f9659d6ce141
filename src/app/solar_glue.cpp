/*
 * Keeps a manual light level that the hotkeys step and the sensor read prefers over the game's
 * provider.
 */
#include "app/solar_glue.h"

#include <cstdio>

namespace korvane {

int32_t g_solar_override_step = -1;
uint8_t (*g_solar_game_provider)() = nullptr;

void reset_solar_glue() {
  g_solar_override_step = -1;
  g_solar_game_provider = nullptr;
}

uint8_t solar_host_brightness() {
  if (g_solar_override_step >= 0 && g_solar_override_step < 9) {
    return static_cast<uint8_t>(kSolarSteps[g_solar_override_step] & 0xFFu);
  }
  return g_solar_game_provider != nullptr ? g_solar_game_provider() : 0;
}

void step_solar_override(bool live, bool brighter, bool dimmer) {
  if (live) {
    g_solar_override_step = -1;
    std::printf("solar_override=off (%s)\n",
                g_solar_game_provider != nullptr ? "game provider resumes" : "no provider, sensor dark");
    std::fflush(stdout);
    return;
  }
  if (brighter == dimmer) return;
  int32_t& s = g_solar_override_step;
  if (brighter) {
    s = s < 7 ? s + 1 : 8;
  } else {
    // With no manual level, dimmer starts from the top, index 8, and brighter from index 0. Both
    // ends hold: 8 stays 8 and 0 stays 0, so the index below is within the table.
    s = s == -1 ? 8 : s <= 1 ? 0 : s - 1;
  }
  std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", s + 1, kSolarSteps[s]);
  std::fflush(stdout);
}

}  // namespace korvane
