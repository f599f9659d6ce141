/*
 * Decides before the game starts whether the launcher window is shown, and turns its outcome into
 * run arguments. The seam's own words are taken out of the argument list first; then saved
 * settings, remembered paths and the game TOML fill one settings structure, which the window
 * receives and changes. When the window answers 0, those values go back into the configuration,
 * are saved, and are appended to the arguments. The same argument list is parsed before the window
 * opens, so that the launcher compares files with the digests the run will use. The other ways out
 * leave the saved settings alone.
 */
#include "launcher/launcher_seam.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/run_args.h"
#include "app/run_options.h"
#include "launcher/seam_files.h"
#include "runtime/env_switch.h"

namespace korvane_seam {

// The window is called through this pointer, so another function of the same signature can be put
// in its place.
RunWindowFn run_window = ostrik_launcher_run_window;

namespace {

namespace fs = std::filesystem;

const char* const kAssistBindings[] = {"Rewind", "Fast-forward"};
// Slots follow the order of kAssistBindings: 0 is rewind, 1 is fast-forward. The other six stay
// unused because assist_names has two entries.
const int32_t kAssistDefaultKeys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
const int32_t kAssistDefaultPads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
constexpr const char* kAssistNote =
    "Rewind returns to a recent point kept in memory. Fast-forward runs without the normal frame limiter. "
    "Keyboard and controller controls can be changed below.";

bool skip_switch() {
  // Static, so the environment is consulted once and the answer stays the same for the life of the
  // process.
  static const bool on = korvane::env::on_unless_zero("KORVANE_NO_LAUNCHER");
  return on;
}

// `size` must be at least 1, because size - 1 would wrap at 0. Longer text is cut: five characters
// into a size of 4 keep three and the terminator.
void copy_text(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool exists(const std::string& path) {
  // With an error code, a path that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// The digests the run itself will check, from its own argument rules.
struct RunDigests {
  // Stays false when the arguments could not be parsed; the digests below then mean nothing.
  bool known = false;
  std::string rom_sha1;
  uint32_t rom_crc32 = 0;
  std::string bios_sha1;
};

// The pointers lead into the strings of `list`, which must outlive the result and stay unchanged.
// The closing null follows the convention of main, and callers pass the count without it.
std::vector<char*> argv_of(std::vector<std::string>& list) {
  std::vector<char*> argv;
  for (std::string& a : list) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The game TOML the seam falls back to: the description's name as it stands,
// beside the program, or in the folder above it; empty when there is none.
std::string find_game_toml(const std::string& folder, const char* name) {
  if (name == nullptr || name[0] == '\0') return std::string();
  // The order is the preference: the first candidate that exists wins.
  const std::string candidates[] = {name, folder + "/" + name, (fs::path(folder).parent_path() / name).string()};
  for (const std::string& c : candidates) {
    if (exists(c)) return c;
  }
  return std::string();
}

// The run reads the configuration its command line names against the working
// folder. When that finds no file but the launcher found `game_toml` (beside
// the program, say), the run is pointed at that same file: the launcher's
// checks and the run's then come from one description, and a program
// started from another folder plays what its launcher accepted.
void point_run_at_game_toml(std::vector<std::string>& args, const std::string& game_toml) {
  if (game_toml.empty()) return;
  // argv holds writable pointers, so the parser gets a copy and cannot alter the real arguments.
  std::vector<std::string> copy = args;
  std::vector<char*> argv = argv_of(copy);
  korvane::config::Args run;
  korvane::config::prescan_config_path(static_cast<int>(copy.size()), argv.data(), &run);
  std::error_code ec;
  // Only a path that is surely not there is replaced. A file that exists but cannot be examined
  // reports another type, and the command line's own choice then stands.
  if (run.config_path.empty() || fs::status(run.config_path, ec).type() == fs::file_type::not_found) {
    args.push_back("--config");
    args.push_back(game_toml);
  }
}

// The digests the run will check, from the arguments it will be given.
RunDigests run_digests(const std::vector<std::string>& args, const korvane::RunOptions& options) {
  RunDigests d;
  std::vector<std::string> copy = args;
  std::vector<char*> argv = argv_of(copy);
  korvane::config::Args run;
  std::string error;
  // Arguments the run's parser refuses leave `known` false, and the caller falls back to the
  // digests in the options and the retail BIOS digest.
  if (!korvane::config::build_args(static_cast<int>(copy.size()), argv.data(), options, &run, &error)) return d;
  d.known = true;
  d.rom_sha1 = run.rom_sha1;
  d.rom_crc32 = run.rom_crc32;
  d.bios_sha1 = run.bios_sha1;
  return d;
}

}  // namespace
}  // namespace korvane_seam

int game_launcher_preboot(std::vector<std::string>& args, const korvane::RunOptions& options) {
  return korvane_launcher_preboot(args, options);
}

// Returns 1 only when the window answered 1; every other way out returns 0, and the game goes on
// with `args` as they then stand.
int korvane_launcher_preboot(std::vector<std::string>& args, const korvane::RunOptions& options) {
  using namespace korvane_seam;
  // 1. The seam's own words never reach the run driver.
  bool force = false, no_launcher = false, bypass = false;
  if (args.size() > 1) {
    // The program name in args[0] is kept as it is and not compared with the words below.
    std::vector<std::string> kept{args[0]};
    static const char* const kBypass[] = {"--tcp",     "--steps",    "--frames", "--dump-bmp", "--dump-png",
                                          "--no-window", "--load-state", "--rom",  "--help",     "-h"};
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--launcher") {
        force = true;
        continue;
      }
      if (a == "--no-launcher") {
        no_launcher = true;
        continue;
      }
      // Bypass words stay in the list, since the run itself needs them; they only keep the window
      // from opening. Whole words are compared, so "--rom=x" does not count.
      for (const char* word : kBypass) bypass = bypass || a == word;
      kept.push_back(a);
    }
    args = std::move(kept);
  }
  // 2.
  const bool skip = no_launcher || skip_switch();
  // "--launcher" outweighs "--no-launcher", the environment switch and the saved skip setting, but
  // not a bypass word: "--launcher --rom a.gba" starts the game without a window.
  if (bypass || (skip && !force)) return 0;
  // 3.
  if (options.netplay_host != nullptr && options.netplay_host->active != 0) return 0;

  try {
    // 4.
    const std::string folder = exe_dir(args);
    const std::string config_path = seam_file_path(folder, options.config_ini_name, "config.ini");
    const std::string binds_path = seam_file_path(folder, options.keybinds_ini_name, "keybinds.ini");
    // 5.
    SeamConfig config;
    seam_config_load(config_path, config);
    // A negative value means that nothing was saved; the game's own default then applies.
    if (config.sharp_filter < 0) config.sharp_filter = options.sharp_filter_default;
    if (config.affine_filter < 0) config.affine_filter = options.affine_filter_default;
    if (config.assist_tools < 0) config.assist_tools = options.assist_enabled_default;
    // A saved value outside 2 to 10 is replaced by the default, not moved to the nearest limit.
    // With a default of 4, a saved 15 becomes 4; a default of 12 is itself cut to 10.
    if (config.assist_fast_forward_multiplier < 2 || config.assist_fast_forward_multiplier > 10) {
      config.assist_fast_forward_multiplier = clamp(options.fast_forward_default, 2, 10);
    }
    SeamSolar solar;
    if (options.has_solar_sensor == 1) seam_solar_load(config_path, solar);
    // 6.
    if (config.skip_launcher != 0 && !force && !(options.rom_patching == 1 && config.rom_patch_enabled != 0)) {
      // The window is skipped, so the TOML and the saved settings must reach the run from here. An
      // enabled ROM patch keeps this branch from being taken, because the patched file's digests
      // come only from the window.
      point_run_at_game_toml(args, find_game_toml(folder, options.config_name));
      seam_append_setting_args(args, config, options);
      return 0;
    }
    // 7.
    const std::string rom_cfg = seam_file_path(folder, options.rom_cfg_name, "rom.cfg");
    const std::string bios_cfg = seam_file_path(folder, options.bios_cfg_name, "bios.cfg");
    // Remembered paths come first; the TOML fills in only what is still empty.
    std::string rom_path = remembered_path(read_single_line(rom_cfg), rom_cfg);
    std::string bios_path = remembered_path(read_single_line(bios_cfg), bios_cfg);
    // 8.
    const std::string toml = find_game_toml(folder, options.config_name);
    if (!toml.empty()) {
      // Paths in the TOML are resolved against the TOML itself, not the working folder.
      if (rom_path.empty()) rom_path = toml_relative_path(toml_path_value(toml, "rom", "path"), toml);
      if (bios_path.empty()) bios_path = toml_relative_path(toml_path_value(toml, "bios", "path"), toml);
    }
    // 9.
    OstrikLauncherCSettings settings{};
    settings.output_method = 2;
    settings.window_scale = config.scale;
    settings.fullscreen = config.fullscreen;
    settings.linear_filtering = config.linear_filter;
    settings.widescreen = config.widescreen;
    settings.adaptive_view_mode = config.adaptive_view;
    settings.enable_audio = 1;
    settings.audio_freq = 32768;
    settings.volume = config.volume;
    settings.source[0] = 1;
    settings.skip_launcher = config.skip_launcher;
    settings.display_aspect = config.aspect_index;
    settings.screen_kind = config.screen;
    settings.gyro_sensitivity = config.gyro_sensitivity;
    settings.sharp_filter = config.sharp_filter != 0 ? 1 : 0;
    settings.affine_filter = config.affine_filter != 0 ? 1 : 0;
    settings.assist_tools = config.assist_tools;
    settings.assist_value = config.assist_fast_forward_multiplier;
    // Slot 0 is rewind and slot 1 fast-forward, as in kAssistBindings; the values are read back
    // below in the same order.
    settings.assist_keys[0] = config.assist_rewind_key;
    settings.assist_keys[1] = config.assist_fast_key;
    settings.assist_pads[0] = config.assist_rewind_pad;
    settings.assist_pads[1] = config.assist_fast_pad;
    settings.rom_patch_enabled = config.rom_patch_enabled;
    copy_text(settings.rom_patch_path, sizeof settings.rom_patch_path, config.rom_patch_path);
    copy_text(settings.bios_path, sizeof settings.bios_path, bios_path);
    if (options.has_solar_sensor == 1) {
      copy_text(settings.solar_zip, sizeof settings.solar_zip, solar.zip);
      copy_text(settings.solar_country, sizeof settings.solar_country, solar.country);
      settings.solar_source_manual = solar.source;
      settings.solar_manual_step = solar.manual_step;
      settings.solar_full_sun = solar.full_sun;
    }
    // 10.
    std::string patch_dir;
    if (options.rom_patching == 1) {
      const fs::path dir = fs::path(folder) / "mods" / "rom-patches";
      std::error_code ec;
      fs::create_directories(dir, ec);
      // A failure only leaves patch_dir empty, which turns off the patch option in `info`; the
      // launcher still opens.
      if (ec) {
        std::fprintf(stderr, "[korvane:launcher] patch cache unavailable: %s\n", ec.message().c_str());
      } else {
        patch_dir = dir.string();
      }
    }
    // 11. The launcher checks the digests the run will check.
    point_run_at_game_toml(args, toml);
    // Must follow the call above: a "--config" added there can change which digests the parse
    // yields.
    const RunDigests digests = run_digests(args, options);
    // Holds while the window is open and is put back to the retail digest afterwards.
    set_expected_bios_sha1(digests.known ? digests.bios_sha1 : std::string(korvane::config::kRetailBiosSha1));
    std::string sha1_entry;
    // The launcher's own digest goes first, then the one the run will check, then the expected
    // digest from the options.
    if (options.launcher_rom_sha1 != nullptr) {
      sha1_entry = options.launcher_rom_sha1;
    } else if (digests.known) {
      sha1_entry = digests.rom_sha1;
    } else if (options.expected_rom_sha1 != nullptr) {
      sha1_entry = options.expected_rom_sha1;
    }
    // Points into sha1_entry, which must not change until the window has returned.
    const char* sha1_list[1] = {sha1_entry.c_str()};
    std::string save_path;
    if (options.launcher_save_path != nullptr && options.launcher_save_path[0] != '\0') {
      save_path = options.launcher_save_path;
    } else if (!rom_path.empty()) {
      // The save is expected beside the ROM: "games/a.gba" gives "games/a.sav".
      save_path = fs::path(rom_path).replace_extension(".sav").string();
    }

    // `info` holds plain pointers into strings of this function, so those strings must stay alive
    // and unchanged until run_window returns.
    OstrikLauncherCHostInfo info{};
    info.title = options.game_title != nullptr ? options.game_title : "GBA cartridge";
    info.subtitle = options.region;
    // The checksum belongs to the run's own ROM digest, so it is left out when the launcher has a
    // separate one. 0 means there is none.
    if (options.launcher_rom_sha1 == nullptr && digests.known && digests.rom_crc32 != 0) {
      info.expected_crc32 = digests.rom_crc32;
      info.has_expected_crc32 = 1;
    }
    info.expected_sha1 = sha1_entry.empty() ? nullptr : sha1_list;
    info.expected_sha1_count = sha1_entry.empty() ? 0 : 1;
    // Named views take the place of the plain widescreen switch, so the two are not offered
    // together.
    const bool views = options.widescreen_supported == 1 && options.view_label_count > 0 &&
                       options.view_labels != nullptr;
    info.avail_widescreen = options.widescreen_supported == 1 && options.launcher_wide_width >= 241 && !views;
    info.max_players = 1;
    info.save_path = save_path.empty() ? nullptr : save_path.c_str();
    info.machine_name = "GAME BOY ADVANCE";
    info.system_id = "gba";
    info.config_path = config_path.c_str();
    info.binds_path = binds_path.c_str();
    info.avail_screen_kind = 1;
    info.avail_bios = 1;
    info.media_noun = "ROM";
    if (views) {
      info.aspect_labels = options.view_labels;
      info.aspect_count = options.view_label_count;
      info.aspect_labels_given = 1;
    }
    info.avail_solar = options.has_solar_sensor;
    info.avail_adaptive_view = options.adaptive_view_supported == 1 && options.resize_view_capable == 1 &&
                               options.resize_max_width >= 241;
    info.cb_bios_verify_path = verify_retail_gba_bios;
    info.avail_gyro = options.gyro_supported;
    info.avail_sharp_filter = options.launcher_flag_a;
    info.avail_affine_filter = options.launcher_flag_b;
    info.avail_assist = options.assist_tools_offered;
    info.assist_note = kAssistNote;
    info.assist_names = kAssistBindings;
    // Two controls when the tools are offered (1), none when they are not (0).
    info.assist_count = 2 * options.assist_tools_offered;
    info.assist_default_keys = kAssistDefaultKeys;
    info.assist_default_pads = kAssistDefaultPads;
    info.assist_value_min = 2;
    info.assist_value_max = 10;
    // Patching also needs the cache folder made above.
    info.avail_rom_patch = options.rom_patching == 1 && !patch_dir.empty();
    info.rom_patch_name = options.patch_text_a;
    info.rom_patch_cache_dir = patch_dir.c_str();
    info.rom_patch_expected_sha1 = options.patch_text_b;

    // 12.
    const std::string title = std::string(info.title) + " \xE2\x80\x94 Launcher";
    // Starts empty, so a window that writes no path reads as "no ROM chosen" below.
    char chosen[1024] = {};
    // The launcher keeps its sidecars beside the run's, also when the
    // program was started through a link.
    launcher_set_program_folder(folder.c_str());
    const int result = run_window(title.c_str(), &settings, &info, folder.c_str(),
                                  rom_path.empty() ? nullptr : rom_path.c_str(), chosen, sizeof chosen);
    set_expected_bios_sha1(korvane::config::kRetailBiosSha1);
    // 13.
    if (result == 1) return 1;
    // Any other answer, such as 2 for "no window", saves nothing and adds no settings. A
    // "--config" added earlier stays in `args`.
    if (result != 0) return 0;
    // 14.
    if (settings.window_scale > 0) config.scale = settings.window_scale;
    // A mode of 3 or above falls back to 0 before it is saved.
    config.fullscreen = settings.fullscreen < 3 ? settings.fullscreen : 0;
    config.linear_filter = settings.linear_filtering != 0;
    config.sharp_filter = settings.sharp_filter != 0;
    config.affine_filter = settings.affine_filter != 0;
    config.skip_launcher = settings.skip_launcher != 0;
    config.widescreen = settings.widescreen != 0;
    config.adaptive_view = settings.adaptive_view_mode != 0;
    config.assist_tools = settings.assist_tools != 0;
    config.screen = settings.screen_kind < 5 ? settings.screen_kind : 0;
    config.volume = settings.volume;
    // The index is kept only if it picks a label: with three labels, 0 to 2 pass and 3 becomes 0.
    // Without labels it is 0.
    config.aspect_index = options.view_label_count > 0 && settings.display_aspect >= 0 &&
                                  settings.display_aspect < options.view_label_count
                              ? settings.display_aspect
                              : 0;
    // Limits what is saved and passed on: 5.0 becomes 4.0 and 0.1 becomes 0.25.
    config.gyro_sensitivity = std::clamp(settings.gyro_sensitivity, 0.25f, 4.0f);
    config.assist_fast_forward_multiplier = clamp(settings.assist_value, 2, 10);
    config.assist_rewind_key = settings.assist_keys[0];
    config.assist_fast_key = settings.assist_keys[1];
    config.assist_rewind_pad = settings.assist_pads[0];
    config.assist_fast_pad = settings.assist_pads[1];
    config.rom_patch_enabled = settings.rom_patch_enabled != 0;
    // The window has written to this array, so it is terminated before it is read as a string. The
    // same is done for the other text fields below.
    settings.rom_patch_path[sizeof settings.rom_patch_path - 1] = '\0';
    config.rom_patch_path = settings.rom_patch_path;
    seam_config_save(config_path, config);
    // 15.
    if (options.has_solar_sensor != 0) {
      settings.solar_zip[sizeof settings.solar_zip - 1] = '\0';
      settings.solar_country[sizeof settings.solar_country - 1] = '\0';
      solar.zip = settings.solar_zip;
      // An empty country is stored as "us", and a full-sun value of zero or less as 900.
      solar.country = settings.solar_country[0] != '\0' ? settings.solar_country : "us";
      solar.source = settings.solar_source_manual != 0;
      solar.manual_step = settings.solar_manual_step;
      solar.full_sun = settings.solar_full_sun > 0 ? settings.solar_full_sun : 900;
      seam_solar_save(config_path, solar);
    }
    // 16.
    chosen[sizeof chosen - 1] = '\0';
    settings.rom_patch_sha1[sizeof settings.rom_patch_sha1 - 1] = '\0';
    settings.rom_patch_crc32[sizeof settings.rom_patch_crc32 - 1] = '\0';
    settings.rom_patch_source[sizeof settings.rom_patch_source - 1] = '\0';
    settings.bios_path[sizeof settings.bios_path - 1] = '\0';
    // With no ROM chosen, the remembered path stays as it was and the run gets no "--rom" from
    // here.
    if (chosen[0] != '\0') {
      args.push_back("--rom");
      args.push_back(chosen);
      // A patched ROM no longer has the original's digest, so the run is told which one to check.
      // The checksum is passed only together with the SHA-1.
      if (settings.rom_patch_enabled != 0 && settings.rom_patch_sha1[0] != '\0') {
        args.push_back("--rom-sha1");
        args.push_back(settings.rom_patch_sha1);
        if (settings.rom_patch_crc32[0] != '\0') {
          args.push_back("--rom-crc32");
          args.push_back(settings.rom_patch_crc32);
        }
      }
      // Remembers the patch source where there is one, so the next start begins from that file and
      // not from the chosen one.
      write_single_line(rom_cfg, settings.rom_patch_source[0] != '\0' ? settings.rom_patch_source : chosen);
    }
    // Independent of the ROM: a BIOS path is passed on and remembered even when no ROM was chosen.
    if (settings.bios_path[0] != '\0') {
      args.push_back("--bios");
      args.push_back(settings.bios_path);
      write_single_line(bios_cfg, settings.bios_path);
    }
    // Comes after `config` has taken over the window's values, so the run gets the settings that
    // were just saved.
    seam_append_setting_args(args, config, options);
  } catch (...) {
    // Out of memory before play: the game starts with its own command line.
  }
  return 0;
}
