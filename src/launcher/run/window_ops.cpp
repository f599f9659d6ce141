// The window table in use: the built-in one unless a host or a test installs
// its own.
#include "launcher/run/launcher_platform.h"

namespace {

LauncherWindowOps g_installed{};
bool g_have_installed = false;

}  // namespace

extern "C" void launcher_set_window_ops(const LauncherWindowOps* ops) {
  if (ops == nullptr) {
    g_have_installed = false;
    g_installed = LauncherWindowOps{};
    return;
  }
  g_installed = *ops;
  g_have_installed = true;
}

extern "C" const LauncherWindowOps* launcher_window_ops(void) {
  return g_have_installed ? &g_installed : launcher_builtin_window_ops();
}

extern "C" void ostrik_launcher_set_preserve_sdl(int preserve) {
  const LauncherWindowOps* ops = launcher_window_ops();
  if (ops->platform_set_quit_sdl != nullptr) ops->platform_set_quit_sdl(preserve ? 0 : 1);
}
