/* The launcher window's seam: the platform record the run window owns and the
 * table of what the run window and the automation script call of the window.
 * Usable from C. */
#ifndef OSTRIK_LAUNCHER_PLATFORM_H
#define OSTRIK_LAUNCHER_PLATFORM_H

#include <stdint.h>

#include "launcher/launcher_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;
struct LauncherModel;

/* Zero-filled by its owner before it is opened. Sizes: the window in layout
   units (the "logical UI units" of "launcher-window.ini"), the drawable in
   pixels. */
typedef struct LauncherPlatform {
  struct SDL_Window* window; /* null when closed */
  void* gl_context;          /* SDL_GLContext, current once open */
  int32_t layout_w, layout_h;
  int32_t drawable_w, drawable_h;
  float scale;        /* layout unit to pixel */
  float window_ratio; /* SDL window coordinates per layout unit */
  uint8_t unused[2];
  uint8_t quit; /* the user asked to close the window */
} LauncherPlatform;

/* What the launcher calls of its window. Every slot may be null in a table
   given to launcher_set_window_ops; a null slot acts as "not there"
   (no self-test, open fails, nothing to do, the default theme, quit). */
typedef struct LauncherWindowOps {
  /* Non-zero when the file-picker self-test ran instead of a launcher run. */
  int (*picker_selftest)(void);
  /* Opens the window at a wanted size in layout units; non-zero on success. */
  int (*platform_open)(LauncherPlatform* platform, const char* title, int width, int height);
  void (*platform_set_icon)(LauncherPlatform* platform, const char* path);
  void (*platform_refresh_metrics)(LauncherPlatform* platform);
  void (*platform_close)(LauncherPlatform* platform);
  void (*platform_set_quit_sdl)(int flag);
  LauncherTheme (*theme_by_name)(const char* id);
  /* The frame loop: 1 play, 2 quit, 3 play after a rebuild. */
  int (*backend_run)(LauncherPlatform* platform, struct LauncherModel* model, const LauncherTheme* theme);
} LauncherWindowOps;

/* Installs a window table (copied); null restores the built-in one. */
void launcher_set_window_ops(const LauncherWindowOps* ops);
/* The table in use. */
const LauncherWindowOps* launcher_window_ops(void);
/* The built-in table of this build. */
const LauncherWindowOps* launcher_builtin_window_ops(void);

/* One boot-timing line per launcher step when timing is switched on. */
void launcher_boot_timing_mark(const char* label);

/* Keeps SDL initialised when the launcher closes (no caller in this game). */
void ostrik_launcher_set_preserve_sdl(int preserve);
/* The program rebuilt during the last launcher run: 1 and its path (cut to
   size - 1) when there is one, else 0. */
int ostrik_launcher_relaunch_exe(char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
