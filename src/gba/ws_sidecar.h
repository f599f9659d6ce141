// The widescreen tile sidecar: a cache of world tiles (64 x 32 per
// background layer) filled from what the game's block-drawing routine drew
// (sync mode) or by calling that routine itself for the blocks just outside
// the visible span (active mode); it answers the widescreen renderer's
// tilemap provider from the cache and can black the margins outside the
// overworld. Enabled by KORVANE_WS_SIDECAR; the entry points the run driver
// calls are in gba/ws_globals.h.
#pragma once

#include <cstdint>

// The function-entry hook and the tilemap provider the sidecar installs.
void ws_sidecar_fn_entry_hook(uint32_t pc);
int ws_sidecar_provider_adapter(uint32_t bg, int32_t x, int32_t y, uint16_t* entry);

namespace korvane {

struct WsSidecarConfig {
  uint32_t draw_metatile = 0;  // the routine, bit 0 clear; required
  uint32_t tilemap_ptrs = 0;   // three pointers to the layer 1-3 tilemaps; required
  uint32_t mapheader = 0;      // the map-header pointer the routine takes; active fill needs it
  uint32_t main_state = 0;
  uint32_t overworld_callback = 0;  // bit 0 clear
  uint32_t curcoords = 0;           // camera position; active fill needs it
  bool active = false;
  bool log_dm = false;
  int32_t center_x = 14, center_y = 9;         // visible origin from the camera
  int32_t center_x_c2 = 12, center_y_c2 = 14;  // ring origin for the provider
};

struct WsSidecarCounters {
  uint64_t draws = 0, syncs = 0, cache_fills = 0, active_calls = 0, provider_calls = 0, provider_hits = 0;
};

// Arms the sidecar with this configuration (init_from_env reads it from the
// switches); does nothing when already enabled.
void ws_sidecar_arm(const WsSidecarConfig& config);
// The program never disarms the sidecar; tests start over with this. Takes
// out the hook and the provider where they are the sidecar's.
void ws_sidecar_disarm();
const WsSidecarConfig& ws_sidecar_config();
WsSidecarCounters ws_sidecar_counters();
bool ws_sidecar_camera_valid();
// The cached entry of layer (0-2) at a cache slot ((world y AND 31) x 64 +
// (world x AND 63)), when that slot is valid.
bool ws_sidecar_cached_slot(int layer, int slot, uint16_t* entry);
// 1 with the cached entry of background bg (1-3) at native column x and row
// y (possibly outside the native picture) stored, else 0.
int ws_sidecar_tilemap_entry(uint32_t bg, int32_t x, int32_t y, uint16_t* entry);

}  // namespace korvane
