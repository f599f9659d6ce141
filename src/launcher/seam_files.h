// The pre-boot seam's own files beside the executable: the Launcher and Solar
// sections of "config.ini", the one-line "rom.cfg" and "bios.cfg", the path
// lookup in the game's TOML file, the BIOS check handed to the launcher and
// the rule that turns the seam settings into run options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"

namespace korvane {
struct RunOptions;
}

namespace korvane_seam {

struct SeamConfig {
  int32_t scale = 3;
  int32_t fullscreen = 0;
  int32_t linear_filter = 0;
  int32_t sharp_filter = -1;   // negative: the game's default
  int32_t affine_filter = -1;  // negative: the game's default
  int32_t screen = 0;
  int32_t volume = 100;
  int32_t skip_launcher = 0;
  int32_t widescreen = 0;
  int32_t aspect_index = 0;
  int32_t adaptive_view = 0;
  int32_t netplay_view = 0;
  float gyro_sensitivity = 1.0f;
  int32_t assist_tools = -1;                   // -1: the game's default
  int32_t assist_fast_forward_multiplier = 0;  // outside 2..10: the game's default
  int32_t assist_rewind_key = 30;              // SDL scancode of the key 1
  int32_t assist_fast_key = 31;                // the key 2
  int32_t assist_rewind_pad = 109;             // left trigger
  int32_t assist_fast_pad = 111;               // right trigger
  int32_t rom_patch_enabled = 0;
  std::string rom_patch_path;
};

struct SeamSolar {
  std::string zip;
  std::string country = "us";
  int32_t source = 0;  // 1 manual, 0 live
  int32_t manual_step = 0;
  int32_t full_sun = 900;
};

inline constexpr const char* kScreenTokens[5] = {"raw", "unlit", "frontlit", "backlit", "classic"};

int screen_token_to_index(const std::string& token);
std::string exe_dir(const std::vector<std::string>& args);

void seam_config_load(const std::string& path, SeamConfig& config);
void seam_config_save(const std::string& path, const SeamConfig& config);
void seam_solar_load(const std::string& path, SeamSolar& solar);
void seam_solar_save(const std::string& path, const SeamSolar& solar);

std::string read_single_line(const std::string& path);
void write_single_line(const std::string& path, const std::string& text);

std::string toml_path_value(const std::string& toml_path, const std::string& table, const std::string& key);

bool is_absolute_path(const std::string& path);
std::string seam_file_path(const std::string& exe_folder, const char* name, const char* fallback);
std::string remembered_path(const std::string& line, const std::string& sidecar_path);
std::string toml_relative_path(const std::string& value, const std::string& toml_path);

// The BIOS digest the run will demand; the retail one unless the seam was
// told otherwise for this launcher run.
void set_expected_bios_sha1(const std::string& sha1);
int verify_retail_gba_bios(const char* path, OstrikLauncherCBiosVerify* verdict);

void seam_append_setting_args(std::vector<std::string>& args, const SeamConfig& config,
                              const korvane::RunOptions& options);

}  // namespace korvane_seam
