// The game's pre-boot seam: decides whether the launcher window is shown
// before play and may change the run's argument list.
#pragma once

#include <string>
#include <vector>

namespace korvane {
struct RunOptions;
}

// `args` is the whole argument list, program path first, changed in place.
// Non-zero: the user quit in the launcher and the game is not to be run.
int game_launcher_preboot(std::vector<std::string>& args, const korvane::RunOptions& options);
