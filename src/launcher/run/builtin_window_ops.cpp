// The window table of a build without the launcher window: no self-test, an
// open that fails after saying so (the seam then starts the game with its own
// command line), the themes of the launcher library.
#include <cstdio>

#include "launcher/run/launcher_platform.h"

namespace {

int open_unavailable(LauncherPlatform*, const char*, int, int) {
  std::fputs("[launcher] window not available in this build\n", stderr);
  return 0;
}

constexpr LauncherWindowOps kBuiltin = {
    nullptr, open_unavailable, nullptr, nullptr, nullptr, nullptr, launcher_theme_by_name, nullptr,
};

}  // namespace

extern "C" const LauncherWindowOps* launcher_builtin_window_ops(void) { return &kBuiltin; }

// Boot timing lines come with the window; until then a mark says nothing.
extern "C" void launcher_boot_timing_mark(const char*) {}
