// The host side of the cartridge's solar sensor: a manual light level that
// the solar hotkeys step through, else the game's own light provider.
#pragma once

#include <cstdint>

namespace korvane {

// The nine manual light levels (the low byte is the sensor's brightness).
inline constexpr uint32_t kSolarSteps[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};

// -1: no manual level; else an index into kSolarSteps.
extern int32_t g_solar_override_step;
// The game's light provider, when the cartridge has a sensor; null: none.
extern uint8_t (*g_solar_game_provider)();

// No manual level and no provider, as at the start of a run.
void reset_solar_glue();

// What the sensor reads: the manual level while one is set, else the game's
// provider, else darkness.
uint8_t solar_host_brightness();

// The solar hotkeys of one host service step: live drops the manual level;
// otherwise exactly one of brighter and dimmer moves it. Prints the new state.
void step_solar_override(bool live, bool brighter, bool dimmer);

}  // namespace korvane
