// Scripted key input for unattended runs: the boss-phase strategies.
#pragma once

#include <cstdint>

namespace korvane {

// The key register (10 bits, active low: a pressed key's bit is clear) the
// named strategy holds `t` frames into its phase. Unknown names walk right,
// jumping and firing.
int32_t boss_strategy_keys(const char* name, uint64_t t);

}  // namespace korvane
