/* The launcher window: the SDL2 + OpenGL platform, the frame loop, the page
 * skeleton and the shared widgets. The pages register their panels here. */
#ifndef OSTRIK_LAUNCHER_WINDOW_H
#define OSTRIK_LAUNCHER_WINDOW_H

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_theme.h"
#include "launcher/run/launcher_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherModel;

int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_set_quit_sdl(int flag);

/* The frame loop: 1 play, 2 quit, 3 play after a rebuild. */
int launcher_backend_run(LauncherPlatform* platform, struct LauncherModel* model, const LauncherTheme* theme);
const char* launcher_backend_name(void);

typedef struct LauncherPanel {
  const char* id;
  int32_t view;   /* 0 Dashboard, 1 Settings, 2 Controller */
  int32_t column; /* 0, 1, 2 */
  int (*available)(const struct LauncherModel* model); /* null: always */
  void (*draw)(struct LauncherModel* model, const LauncherTheme* theme);
} LauncherPanel;

/* Set by the frame bench: each frame's ImGui time (new frame to render), GL
   time (render and a finish, only while set) and whole frame, in ms. */
extern void (*launcher_frame_observer)(double imgui_ms, double gl_ms, double frame_ms);

const LauncherPanel* launcher_panels_all(void);
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* panel, const struct LauncherModel* model);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

namespace launcher_window {

/* The sizing arithmetic of the platform, free of SDL so it can be checked
   without a display. */
struct Area {
  int x, y, w, h;
};
/* A scale of QRV_FORCE_SCALE's form: greater than 1, at most 4; 0 otherwise. */
float parse_force_scale(const char* text);
/* "WxH" with both positive; false otherwise. */
bool parse_usable_bounds(const char* text, int* w, int* h);
/* Open step 6: the wanted size shrunk to the usable area. */
void presize(int area_w, int area_h, int* width, int* height);
/* Open step 10. `target` in window coordinates; the borders top, left,
   bottom, right. True when the window is to be maximised. */
struct FitResult {
  int w, h, x, y;
  bool maximise;
};
FitResult fit_to_area(const Area& area, int target_w, int target_h, const int borders[4], float ratio);
/* Metrics step 2 to 5 over measured sizes. */
struct Metrics {
  int layout_w, layout_h;
  float scale, window_ratio;
};
Metrics metrics_from(int w, int h, int drawable_w, int drawable_h, float dpi, float forced_scale);

/* The boot-timing decision over the two switches' values (null: unset). */
bool boot_timing_wanted(const char* psx_value, const char* qrv_value);

/* A file that ships beside the executable; `base` is SDL's base path. */
std::string asset_path(const char* name, const char* base);
std::string asset(const char* name);

}  // namespace launcher_window
#endif

#endif
