// Scripted key input for unattended runs: the built-in patterns of
// KORVANE_DEMO_INPUT and the boss-phase strategies.
#pragma once

#include <cstdint>

namespace korvane {

// The key register (10 bits, active low: a pressed key's bit is clear) the
// named strategy holds `t` frames into its phase. Unknown names walk right,
// jumping and firing.
int32_t boss_strategy_keys(const char* name, uint64_t t);

// The key register the named pattern ("walk", "campaign", "campaign-combat",
// "campaign-traverse", "campaign-safe", "campaign-clear"; anything else is the
// menu pattern) holds at frame `frame`. `boss_strategy` is the strategy of the
// campaign's boss phase.
uint16_t demo_pattern_keys(const char* pattern, uint64_t frame, const char* boss_strategy);

}  // namespace korvane
