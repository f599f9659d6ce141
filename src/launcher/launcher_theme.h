/* The launcher's look in one plain record: one palette per console family.
 * Usable from C; the in-game settings menu takes its colours from here too. */
#ifndef KORVANE_LAUNCHER_THEME_H
#define KORVANE_LAUNCHER_THEME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherColor {
  float r, g, b, a;
} LauncherColor;

typedef struct LauncherTheme {
  LauncherColor bg;
  LauncherColor bg_end;
  LauncherColor panel;
  LauncherColor panel2;
  LauncherColor frame;
  LauncherColor hovered;
  LauncherColor border;
  LauncherColor accent;
  LauncherColor accent_dark;
  LauncherColor on_accent;
  LauncherColor link;
  LauncherColor text;
  LauncherColor dim;
  LauncherColor ok;
  LauncherColor warn;
  LauncherColor focus;
  LauncherColor shadow;
  float space[4];      /* 4, 8, 16, 24 */
  float radius;        /* controls */
  float window_radius; /* windows and panels */
  float row_height;
  float font_size;
  float title_size;    /* carried with the palette, not read by the launcher */
  float small_size;
  float focus_ring;
  int32_t scanlines;   /* non-zero: CRT scanlines over the background */
} LauncherTheme;

/* Picks the palette from the first three characters of a console id
 * (letters without regard to case); null or unknown ids give the default. */
LauncherTheme launcher_theme_by_name(const char* id);
LauncherTheme launcher_theme_n64(void);
LauncherTheme launcher_theme_nes(void);
LauncherTheme launcher_theme_gbc(void);
LauncherTheme launcher_theme_gb(void);
LauncherTheme launcher_theme_genesis(void);

/* The running launcher's theme, set by its frame loop; null outside it. */
extern const LauncherTheme* g_th;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_LAUNCHER_THEME_H */
