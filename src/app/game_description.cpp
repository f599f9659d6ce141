/*
 * Holds the constant tables and option values that describe this game to the runtime, and applies
 * the resolution setting to the window. fill_run_options hands over the menu table together with
 * the callbacks that read and change settings. A resolution index picks both its menu label and
 * its window size, so set_host_setting can go straight from menu value to size.
 */
#include "app/game_description.h"

#include <cstdlib>
#include <cstring>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "host/host_window.h"

#ifndef KORVANE_EXPECTED_ROM_SHA1
#define KORVANE_EXPECTED_ROM_SHA1 ""
#endif
// sizeof counts the terminating null: 1 for an empty literal, 41 for 40 digits. A pointer in place
// of a literal fails here too, since its own size would be measured.
static_assert(sizeof(KORVANE_EXPECTED_ROM_SHA1) == 1 || sizeof(KORVANE_EXPECTED_ROM_SHA1) == 41,
              "KORVANE_EXPECTED_ROM_SHA1 is empty or 40 hexadecimal digits");

namespace korvane {

// The position is the setting's value. A new entry needs a partner at the same position in
// kWindowSizes, new numbers in kMenuItems and a higher limit in set_host_setting.
const char* const kResolutionChoices[5] = {
    "Original (240 x 160)", "720p (1280 x 720)", "1080p (1920 x 1080)", "1440p (2560 x 1440)",
    "4K (3840 x 2160)"};
const char* const kFrameRateChoices[3] = {"Original (59.73 FPS)", "60 FPS", "120 FPS"};
const char* const kCameraZoomChoices[4] = {"Original (1.00x)", "0.75x", "0.50x", "0.25x"};

// Two numbers in each item follow from its choice list: the last index and the length, such as 4
// and 5 for the resolutions.
const OstrikRuntimeUiItem kMenuItems[3] = {
    {kResolutionKey, "Display", "Resolution",
     "Set window and scene resolution; the original aspect ratio is preserved.",
     OSTRIK_RUNTIME_UI_KIND_CHOICE, 0, 4, 1, kResolutionChoices, 5, nullptr},
    {kFrameRateKey, "Display", "Frame rate",
     "120 FPS repeats each GBA frame twice so gameplay stays near its original speed.",
     OSTRIK_RUNTIME_UI_KIND_CHOICE, 0, 2, 1, kFrameRateChoices, 3, nullptr},
    {kCameraZoomKey, "Display", "Camera zoom", "Set the game camera distance.", OSTRIK_RUNTIME_UI_KIND_CHOICE,
     0, 3, 1, kCameraZoomChoices, 4, nullptr},
};

const WindowSize kWindowSizes[5] = {{240, 160}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// arg must not be null, as strcmp reads it at once.
bool is_help_argument(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// Belongs before other threads start, because setenv can race with a getenv elsewhere in the
// process.
void apply_environment_defaults() {
  // setenv without overwrite keeps any existing variable, an empty one too.
  setenv("KORVANE_RAM_STATIC_CODE_COPY", kRamStaticCodeCopyDefault, 0);
  setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);
}

// The whole string must match, so "00" and an empty value both give 100.
uint16_t frame_catchup_ms_for(const char* env_value) {
  return env_value != nullptr && std::strcmp(env_value, "0") == 0 ? 0 : 100;
}

void fill_run_options(RunOptions& o) {
  o.netplay_host = nullptr;
  o.game_title = "Velt Dudediz (USA)";
  o.expected_rom_sha1 = KORVANE_EXPECTED_ROM_SHA1;
  o.expected_rom_crc32 = 0;
  o.widescreen_max_width = 240;
  o.resize_max_width = 240;
  o.resize_max_height = 160;
  o.resize_view_capable = 0;
  o.view_density_default = 0;
  o.min_mm_per_pixel = 0.3f;
  o.presentation_prefs = nullptr;
  o.resume_suspend_at_start = 0;
  o.window_option = 0;
  o.window_resizable = 1;
  // frame_rate_poll calls this during the run; a result of 0 or less selects the console's own
  // rate.
  o.frame_rate_hz = ::frame_rate_hz;
  o.frame_start = apply_camera_zoom;
  o.fps_readout_default = 0;
  o.assist_tools_offered = 0;
  o.assist_enabled_default = 1;
  o.fast_forward_default = 4;
  o.state_slot_count = 9;
  o.rewind_seconds = 0;
  o.rewind_interval = 15;
  o.install_widescreen = nullptr;
  o.frame_view = nullptr;
  o.touch_handler = nullptr;
  o.touch_claims = 0;
  o.touch_pad_mode = -1;
  o.overlay = nullptr;
  o.debug_command = handle_debug_command;
  o.diagnostics_section = nullptr;
  o.has_solar_sensor = 0;
  o.solar_value = nullptr;
  // The table has static storage, so the pointer stays good for the whole run. The count after it
  // must match the table's length.
  o.menu_items = kMenuItems;
  o.menu_item_count = 3;
  o.get_setting = ::get_setting;
  o.set_setting = ::set_setting;
  o.set_host_setting = ::set_host_setting;
  o.menu_action = nullptr;
  o.menu_enabled = nullptr;
  o.menu_get_text = nullptr;
  o.menu_set_text = nullptr;
  o.menu_flag = 0;
  // A factor of 1 leaves the motion in apply_gyro unchanged.
  o.gyro_calibration = 1.0f;
  o.region = "USA";
  o.config_name = "game.toml";
  o.config_ini_name = nullptr;
  o.keybinds_ini_name = nullptr;
  o.rom_cfg_name = nullptr;
  o.bios_cfg_name = nullptr;
  o.launcher_save_path = nullptr;
  o.rom_patching = 0;
  o.patch_text_a = nullptr;
  o.launcher_rom_sha1 = nullptr;
  o.patch_text_b = nullptr;
  o.widescreen_supported = 1;
  o.adaptive_view_supported = 0;
  o.gyro_supported = 0;
  o.launcher_flag_a = 0;
  o.sharp_filter_default = 0;
  o.launcher_flag_b = 0;
  o.affine_filter_default = 0;
  o.launcher_wide_width = 0;
  o.view_labels = nullptr;
  o.view_label_count = 0;
  o.view_label_extra = nullptr;
  // The variable is read once here, so a later change to it does not reach this record.
  o.frame_catchup_ms = frame_catchup_ms_for(std::getenv("VELT_FRAME_CATCHUP"));
}

}  // namespace korvane

int set_host_setting(korvane::HostWindow* window, const char* key, int value) {
  if (window == nullptr || key == nullptr || std::strcmp(key, kResolutionKey) != 0) return 0;
  // As unsigned, a negative value becomes huge (-1 turns into 4294967295), so the single test
  // below rejects both ends.
  const auto index = static_cast<unsigned>(value);
  if (index > 4) return 0;
  const korvane::WindowSize size = korvane::kWindowSizes[index];
  if (!window->set_window_size(size.width, size.height)) return 0;
  selected_resolution.exchange(value);
  return 1;
}
