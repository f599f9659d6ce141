// This game's fixed description and the program-entry glue around it: the
// usage text, the environment defaults the runtime reads, the settings-menu
// items and the window sizes of the resolution setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/run_options.h"
#include "host/runtime_ui.h"

namespace korvane {

inline constexpr const char* kUsageText =
    "VeltAdvanceOstrik [--rom <path>] [game.toml]\n"
    "Requires the user's legally obtained VELT Dudediz ROM.\n"
    "Press Escape during play to open the runtime settings.";

// The code blocks the game copies from the cartridge into RAM, as
// RAM:cartridge:length triples; the default of KORVANE_RAM_STATIC_CODE_COPY.
inline constexpr const char* kRamStaticCodeCopyDefault =
    "0x020004D0:0x08000104:0x800;0x030016E8:0x0806A210:0xC70;0x03005324:0x0806B090:0x200;"
    "0x03005120:0x0806B298:0x204;0x03000100:0x08067A54:0x5D4;0x030006D4:0x08069404:0xE0C;"
    "0x030014E0:0x0806AE80:0x208";

// "--help" or exactly "-h".
bool is_help_argument(const char* arg);

// Sets KORVANE_RAM_STATIC_CODE_COPY and KORVANE_RESUMABLE_CART_IRQ ("1") in
// the process environment where they are absent; a variable that exists,
// even with an empty value, is left alone.
void apply_environment_defaults();

// The frame pacer's catch-up window for a value of VELT_FRAME_CATCHUP (null
// when unset): 0 only for exactly "0", else 100.
uint16_t frame_catchup_ms_for(const char* env_value);

// Stores this game's values into a value-initialised record.
void fill_run_options(RunOptions& options);

extern const char* const kResolutionChoices[5];
extern const char* const kFrameRateChoices[3];
extern const char* const kCameraZoomChoices[4];
extern const OstrikRuntimeUiItem kMenuItems[3];

struct WindowSize {
  int32_t width;
  int32_t height;
};
// In the order of the resolution choices.
extern const WindowSize kWindowSizes[5];

}  // namespace korvane

// Applies "velt.resolution" (0..4) by resizing the window; the index is
// stored only when the window accepts. Every other case gives 0.
int set_host_setting(korvane::HostWindow* window, const char* key, int value);
