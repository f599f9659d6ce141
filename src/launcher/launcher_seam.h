// The game's pre-boot seam: decides whether the launcher window is shown
// before play and may change the run's argument list.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"

namespace korvane {
struct RunOptions;
}

namespace korvane_seam {
using RunWindowFn = int (*)(const char* title, OstrikLauncherCSettings* settings,
                            const OstrikLauncherCHostInfo* info, const char* exe_dir, const char* rom_path,
                            char* out_rom_path, int out_size);
// The launcher window; tests put a scripted fake here.
extern RunWindowFn run_window;
}  // namespace korvane_seam

// `args` is the whole argument list, program path first, changed in place.
// Non-zero: the user quit in the launcher and the game is not to be run.
int game_launcher_preboot(std::vector<std::string>& args, const korvane::RunOptions& options);
int korvane_launcher_preboot(std::vector<std::string>& args, const korvane::RunOptions& options);
