// The widescreen provenance probe: records, for every cell of the field
// engine's 32 x 32 tilemap ring, which block the game's block-drawing
// routine last drew there, and at exit reports whether the cells a widened
// view would show belong to the right place of the world. Armed by
// KORVANE_WS_PROBE_DRAW_METATILE; the entry points the run driver calls are
// in gba/ws_globals.h.
#pragma once

#include <cstdint>

// The function-entry hook the probe installs.
void ws_prov_fn_entry_hook(uint32_t pc);

namespace korvane {

struct WsProbeConfig {
  uint32_t draw_metatile = 0;  // the routine, bit 0 clear; 0 = off
  uint32_t camera = 0;
  uint32_t main_state = 0;
  uint32_t overworld_callback = 0;  // bit 0 clear
};

// Arms the probe with these addresses (init_from_env reads them from the
// switches); does nothing when already armed or without a routine.
void ws_provenance_arm(const WsProbeConfig& config);
// The program never disarms the probe; tests start over with this. Leaves
// the function-entry hook alone unless it is the probe's.
void ws_provenance_disarm();
const WsProbeConfig& ws_provenance_config();
// Recorded routine entries.
uint64_t ws_provenance_draws();

}  // namespace korvane
