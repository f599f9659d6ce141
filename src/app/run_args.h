// The run's configuration after the three layers: the game's description,
// then the per-game TOML file (and its region companions), then the command
// line. Also the small text helpers used on the way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_options.h"

namespace korvane::config {

// SHA-1 of the retail console BIOS, the default expected BIOS digest.
inline constexpr const char* kRetailBiosSha1 = "300c20df6731a33952ded8c436f7f186d25d3492";

struct Args {
  std::string config_path = "game.toml";
  std::string short_name;
  std::string bios_path;
  std::string bios_sha1 = kRetailBiosSha1;
  uint32_t bios_crc32 = 0;
  std::string rom_path;
  std::string rom_sha1;
  uint32_t rom_crc32 = 0;
  std::string save_path;
  std::string state_dir;
  uint32_t save_type = 0;  // a gba::SaveType value
  uint8_t save_type_set = 0;
  uint64_t save_size = 0;
  int32_t steps = 16;
  int32_t frames = -1;
  int32_t scale = 3;
  int32_t tcp_port = 0;
  uint8_t steps_given = 0;
  uint8_t frames_given = 0;
  uint8_t window_explicit = 0;
  uint8_t quiet = 0;
  uint8_t window = 0;
  uint8_t uncapped = 0;
  std::string dump_bmp;
  std::string dump_png;
  std::string load_state;
  std::string screen;
  int32_t fullscreen = 0;
  int32_t volume = 100;
  uint8_t linear_filter = 0;
  uint8_t sharp_filter = 0;
  uint8_t affine_filter = 0;
  float gyro_sensitivity = 0.25f;
  uint8_t audio_shadow = 0;
  uint8_t bios_hle = 0;
  uint8_t bios_hle_keep_intro = 0;
  int32_t bios_skip_intro = -1;  // -1: the game's default
  int32_t view_width = 240;
  uint8_t resize_view = 0;
  uint8_t touch_emulation = 0;
  uint8_t view_density = 0;
  float view_zoom = 1.0f;
  int32_t tcp_observe_port = 0;
};

// The options that consume the following argument.
extern const std::string_view kCliValueFlags[25];
bool cli_flag_takes_value(std::string_view flag);

// Builds the whole record: defaults and the description, the configuration
// file chosen by the pre-scan with its companions, then the command line.
// False with the error text (printed by the caller) on the first failure.
bool build_args(int argc, char** argv, const RunOptions& options, Args* args, std::string* error);

// Defaults taken from the description (title, expected digest and CRC).
void apply_description_defaults(const RunOptions& options, Args* args);

// The configuration path the command line names: the last "--config" value
// or positional argument; values of other value options are skipped.
void prescan_config_path(int argc, char** argv, Args* args);

// Applies the chosen configuration file (a missing one is no error) and, when
// it names a region, its existing companions in the folder "config" beside it.
bool apply_config_files(Args* args, std::string* error);

// One TOML file; `region` null means [game] default_region is ignored.
bool apply_toml_file(const std::string& path, Args* args, std::string* region, std::string* error);

// The command-line pass; the first failing option ends it.
bool parse_cli(int argc, char** argv, Args* args, std::string* error);

// When nothing chose a run mode (no --steps, --frames or debug port, no
// netplay): a window when one can be opened and the mode was not explicit,
// else exactly one headless frame.
void complete_run_mode(Args* args, bool window_available, bool netplay_active);

std::string trim(std::string_view text);
std::string lower_ascii(std::string_view text);
// A TOML path value made absolute against the folder of that TOML file.
std::string resolve_config_path(const std::string& toml_dir, const std::string& value);
// Whole-text numbers: strtol base 0 within the int32 range, and finite strtof.
// The output is written only on success.
bool parse_int(std::string_view text, int32_t* out);
bool parse_float(std::string_view text, float* out);
// A hexadecimal CRC ("0x" optional); anything unreadable or over 32 bits is 0.
uint32_t parse_crc32_value(std::string_view text);
// "true" or "1".
bool parse_bool_value(std::string_view text);

// Reads a whole regular file ("could not open ", "could not stat ",
// "could not read " and the path on failure).
bool read_file(const std::string& path, std::vector<uint8_t>& bytes_out, std::string& error);

}  // namespace korvane::config
