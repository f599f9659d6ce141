// The panels the registry draws and the pieces other pages share with them.
#pragma once

#include <cstddef>

#include "launcher/launcher_theme.h"

struct LauncherModel;

void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
// The game file picker's patterns: the host's list when it has one, else the
// profile's.
void game_picker_patterns(const LauncherModel* model, const char* const** patterns, int* count,
                          const char** description);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
void draw_source_selectables(LauncherModel* model, int player);
void pak_kind_picker(LauncherModel* model, int player, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int player, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int player);
// The battery-save and password rows (the Settings panels draw them).
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);

// Pad code texts of the bindings grid.
void settings_pad_label(int code, char* out, size_t size);
const char* settings_pad_button_label(int button);

namespace launcher_panels {
// The card's tab width for a column and a player count.
float player_tab_width(float avail, int tabs);
// The gyro meter's output for a sample in rad/s and a sensitivity.
float gyro_output(float sample, float sensitivity);
// The grid's label width, column count and whether the profile's layout
// applies, for N buttons in `avail` width.
struct GridShape {
  float label_w;
  float column_w;
  int columns;
  bool layout;
};
GridShape bind_grid_shape(const LauncherModel* model, int buttons, float avail, int slots, float widest_name);
}  // namespace launcher_panels
