// One launcher run: the netplay hand-off when one is pending, else the window
// at the size the user last left, the model and binds, the frame loop, and
// the write-back of what the user chose.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_model.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/run/launcher_run.h"

namespace {

// Filled only when a run ends with 3, and emptied at the start of each run, so a path never
// outlives the run that set it.
char g_last_relaunch_exe[512];

// Cuts text that does not fit and always ends it with a zero byte; null text is written as an
// empty string.
void copy_cut(char* out, int out_size, const char* text) {
  if (out == nullptr || out_size <= 0) return;
  std::snprintf(out, static_cast<size_t>(out_size), "%s", text != nullptr ? text : "");
}

}  // namespace

extern "C" int ostrik_launcher_relaunch_exe(char* buffer, int size) {
  if (buffer == nullptr || size <= 0 || g_last_relaunch_exe[0] == '\0') return 0;
  copy_cut(buffer, size, g_last_relaunch_exe);
  return 1;
}

extern "C" int ostrik_launcher_run_window(const char* title, OstrikLauncherCSettings* settings,
                                          const OstrikLauncherCHostInfo* info, const char* /*reserved*/,
                                          const char* default_rom, char* out_path, int out_size) {
  // Cleared ahead of every early return below, so a failed or handed-off run also leaves the
  // getter returning 0.
  g_last_relaunch_exe[0] = '\0';
  const LauncherWindowOps* ops = launcher_window_ops();
  if (ops->picker_selftest != nullptr && ops->picker_selftest() != 0) return 2;

  // A pending hand-off replaces the whole run: no window opens, and its return value goes straight
  // to the caller.
  const char* handoff = std::getenv("OSTRIK_NETPLAY_LAUNCH");
  if (handoff != nullptr && handoff[0] != '\0') {
    return launcher_netplay_handoff(handoff, settings, info, default_rom, out_path, out_size);
  }
  launcher_boot_timing_mark("oku:run_window:enter");

  char size_path[1024];
  const bool have_size_file =
      info != nullptr && launcher_window_size_path(info->config_path, size_path, sizeof size_path) != 0;
  int width = LAUNCHER_DEFAULT_WIDTH;
  int height = LAUNCHER_DEFAULT_HEIGHT;
  if (have_size_file) launcher_window_size_read(size_path, &width, &height);

  LauncherPlatform platform;
  std::memset(&platform, 0, sizeof platform);
  if (ops->platform_open == nullptr ||
      ops->platform_open(&platform, title != nullptr ? title : "Launcher", width, height) == 0) {
    return 2;
  }
  if (ops->platform_set_icon != nullptr && info != nullptr && info->icon_path != nullptr) {
    ops->platform_set_icon(&platform, info->icon_path);
  }
  // With in_game set, the settings passed in are used as they stand instead of being loaded again.
  // The load has to precede the model's init, which starts from these settings.
  if (info == nullptr || info->in_game == 0) launcher_settings_load(settings, info);

  LauncherModel model;
  launcher_model_init(&model, settings, info, default_rom);
  // Hosts keeping their settings in the table keep the player binds there too.
  if (launcher_settings_supported(info)) model.binds_in_settings = 1;
  launcher_binds_load(&model, info != nullptr ? info->config_path : nullptr,
                      info != nullptr ? info->binds_path : nullptr);
  // Copied after the binds are loaded, so whatever that step put into the settings belongs to the
  // starting state the save below receives, not to the user's changes.
  const OstrikLauncherCSettings reference = model.settings;
  launcher_boot_timing_mark("oku:model+binds_ready");

  const char* system_id = info != nullptr ? info->system_id : nullptr;
  const LauncherTheme theme =
      ops->theme_by_name != nullptr ? ops->theme_by_name(system_id) : launcher_theme_by_name(system_id);
  // Without a backend the result is 2, which takes the same way out as a user who leaves: the
  // function returns 1.
  const int result = ops->backend_run != nullptr ? ops->backend_run(&platform, &model, &theme) : 2;
  // Workers the loop left running end before anything is written.
  launcher_prep_shutdown();

  // The layout size is taken from the platform before it is closed. This write and the settings
  // save happen whatever the result was.
  if (have_size_file) launcher_window_size_write(size_path, platform.layout_w, platform.layout_h);
  if (ops->platform_close != nullptr) ops->platform_close(&platform);
  launcher_boot_timing_mark("oku:platform_closed");
  launcher_model_commit(&model, settings);
  launcher_settings_save(&model.settings, &reference, info);

  // Only 1 and 3 go on to a game. Any other result returns 1 and clears the match, which the
  // commit above may just have filled in, so the caller finds none pending.
  if (result != 1 && result != 3) {
    if (settings != nullptr) std::memset(settings->netplay_match, 0, sizeof settings->netplay_match);
    return 1;
  }
  if (out_path != nullptr && out_size > 0) {
    const char* rom = launcher_model_effective_rom_path(&model);
    // The model's ROM path wins when it is not empty, else the default is used; with neither, the
    // caller gets an empty string.
    copy_cut(out_path, out_size, rom != nullptr && rom[0] != '\0' ? rom : default_rom);
  }
  if (result == 1) return 0;
  // Result 3 asks the caller to start a built executable, whose path it fetches through
  // ostrik_launcher_relaunch_exe.
  std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", model.built_exe_path);
  return 3;
}
