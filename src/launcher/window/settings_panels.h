// The Settings view's cards (identity, save, tpak, video, audio, input,
// system, solar, hotkeys), the display and audio rows and the shader presets,
// with the pure rules the tests read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"

struct LauncherModel;

void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);

int avail_identity(const LauncherModel* model);
int avail_save(const LauncherModel* model);
int avail_tpak(const LauncherModel* model);
int avail_input(const LauncherModel* model);
int avail_system(const LauncherModel* model);
int avail_solar(const LauncherModel* model);

struct SettingsChoice {
  int32_t value;
  const char* label;
};
// In our namespace: the game window's own menu has a table of this name.
namespace launcher_panels {
extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kFullscreenChoices[3];
extern const SettingsChoice kRunAheadChoices[5];
}  // namespace launcher_panels

int settings_combo_row(const char* label, const LauncherTheme& theme, const char* id, const SettingsChoice* table,
                       int count, int current);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
bool video_card_grows(const LauncherModel* model);

struct ShaderPresetEntry {
  std::string label;
  std::string path;
};
extern std::vector<ShaderPresetEntry> g_shader_presets;
void refresh_shader_presets();
bool shader_path_matches(const std::string& preset_path, const char* stored);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);

namespace launcher_panels {
// A combo's preview: the first row's label whose value is `current`, or "".
const char* settings_choice_preview(const SettingsChoice* table, int count, int current);
// The display card's full row set rather than its basic one.
bool display_full_set(const LauncherModel* model);
// The hotkeys the card shows, one bit each.
uint32_t shown_hotkey_mask(const LauncherModel* model);
// The memory-card slots shown and the columns they take.
int memcard_slots(const LauncherModel* model);
int memcard_columns(float avail, float medium_step, float card_width, int slots);
// The battery save's name fitted into `space`; `width_of` measures a text.
std::string shortened_save_name(const std::string& name, float space, float (*width_of)(const std::string&));
// The preset label of a path relative to the presets folder.
std::string shader_label(const std::string& relative);
// The text stored for a chosen preset.
std::string shader_stored_text(const LauncherModel* model, const std::string& preset_path);
}  // namespace launcher_panels
