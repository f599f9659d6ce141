// The window table of this build: the SDL2 + OpenGL launcher window.
#include "launcher/run/launcher_platform.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/pickers.h"

namespace {

constexpr LauncherWindowOps kBuiltin = {
    launcher_file_picker_selftest,
    launcher_platform_open,
    launcher_platform_set_icon,
    launcher_platform_refresh_metrics,
    launcher_platform_close,
    launcher_platform_set_quit_sdl,
    launcher_theme_by_name,
    launcher_backend_run,
};

}  // namespace

extern "C" const LauncherWindowOps* launcher_builtin_window_ops(void) { return &kBuiltin; }
