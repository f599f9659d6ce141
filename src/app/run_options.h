// The game's fixed description: what this particular game offers the
// game-independent run driver and launcher seam. A zero or null field means
// the feature is absent; readers test fields, never the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/runtime_ui.h"

namespace gba {
class GbaBus;
}

namespace korvane {

class HostWindow;
class HostOverlay;
struct GbaNetplayBoot;
// What the game's touch handler is given each VBlank (no game here has one).
struct TouchFrameInput;

// A netplay host object; when present and active the run is a netplay match.
struct NetplayHostHandle {
  uint8_t active;
  int (*run)(NetplayHostHandle* host, GbaNetplayBoot* boot);
};

// The current view, filled fresh for each `frame_view` call.
struct FrameViewInfo {
  uint64_t frame_number;
  uint32_t picture_width;
  uint32_t margin_left;
  uint32_t margin_right;
  uint32_t picture_height;
  uint32_t margin_top;
  uint32_t margin_bottom;
  const uint8_t* io_registers;
  uint64_t io_register_size;
  uint64_t state_epoch;
};

// Appends text to a debug reply, or to the game's part of a diagnostics record.
using TextSinkFn = void (*)(void* user, const char* text, size_t length);

// No constructor: filled by value-initialisation (`RunOptions options{}`),
// then given the game's values. Text fields borrow string literals; the only
// owning member is `netplay_host`.
struct RunOptions {
  std::shared_ptr<NetplayHostHandle> netplay_host;
  const char* game_title;
  const char* expected_rom_sha1;
  uint32_t expected_rom_crc32;
  uint16_t widescreen_max_width;
  uint16_t resize_max_width;
  uint16_t resize_max_height;
  uint8_t resize_view_capable;
  uint8_t view_density_default;
  float min_mm_per_pixel;
  void (*presentation_prefs)(uint8_t prefs[2]);
  uint8_t resume_suspend_at_start;
  uint8_t window_option;
  uint8_t window_resizable;
  int (*frame_rate_hz)();
  void (*frame_start)(gba::GbaBus* bus);
  uint8_t fps_readout_default;
  uint8_t assist_tools_offered;
  uint8_t assist_enabled_default;
  uint8_t fast_forward_default;
  uint8_t state_slot_count;
  uint8_t rewind_seconds;
  uint8_t rewind_interval;
  void (*install_widescreen)();
  void (*frame_view)(const FrameViewInfo* view);
  uint16_t (*touch_handler)(const TouchFrameInput* input, int flags);
  uint32_t touch_claims;
  int32_t touch_pad_mode;
  void (*overlay)(HostOverlay* overlay);
  int (*debug_command)(const char* request, TextSinkFn reply, void* user);
  void (*diagnostics_section)(TextSinkFn writer, void* user);
  uint8_t has_solar_sensor;
  uint8_t (*solar_value)();
  const OstrikRuntimeUiItem* menu_items;
  size_t menu_item_count;
  int (*get_setting)(const char* key, int* out);
  int (*set_setting)(const char* key, int value);
  int (*set_host_setting)(HostWindow* window, const char* key, int value);
  int (*menu_action)(const char* key);
  int (*menu_enabled)(const char* key);
  int (*menu_get_text)(const char* key, char* buffer, size_t size);
  int (*menu_set_text)(const char* key, const char* text);
  uint8_t menu_flag;
  float gyro_calibration;
  const char* region;
  const char* config_name;
  const char* config_ini_name;
  const char* keybinds_ini_name;
  const char* rom_cfg_name;
  const char* bios_cfg_name;
  const char* launcher_save_path;
  uint8_t rom_patching;
  const char* patch_text_a;
  const char* launcher_rom_sha1;
  const char* patch_text_b;
  uint8_t widescreen_supported;
  uint8_t adaptive_view_supported;
  uint8_t gyro_supported;
  uint8_t launcher_flag_a;
  uint8_t sharp_filter_default;
  uint8_t launcher_flag_b;
  uint8_t affine_filter_default;
  uint16_t launcher_wide_width;
  const char* const* view_labels;
  int32_t view_label_count;
  const void* view_label_extra;
  uint16_t frame_catchup_ms;
};

}  // namespace korvane
