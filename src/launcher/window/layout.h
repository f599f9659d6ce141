// The page skeleton of one launcher frame and the file-scope state the pages
// share with it.
#pragma once

#include "launcher/imgui_compat.h"
#include "launcher/images/launcher_images.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;

void draw_ui(LauncherModel* model, const LauncherTheme& theme, int layout_width, int unused = 0);

// Images the frame loop loads and the header draws; id 0 means absent.
extern LauncherTexture g_brand;
extern LauncherTexture g_wordmark;
// Dashboard and Settings arrangement, read by the panels.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_settings_two_col;

// Steps whose pages come with later work: they draw nothing yet.
void draw_netplay(LauncherModel* model);
void draw_netplay_mode_page(LauncherModel* model);
void draw_netplay_lobby_room(LauncherModel* model);
void draw_netplay_sign_in(LauncherModel* model);
void draw_netplay_host_modal(LauncherModel* model);
void draw_netplay_report_modal(LauncherModel* model);
void draw_rom_patch(LauncherModel* model);
void draw_mod_packages(LauncherModel* model);
void draw_assist_tools(LauncherModel* model);
void draw_credits(LauncherModel* model);
void draw_setup_wizard_modal(LauncherModel* model);
// The modal dialogs after the footer, in their order, the netplay ones
// between the skip and the restore confirmations (dialogs.cpp).
void draw_launcher_dialogs(LauncherModel* model, const LauncherTheme& theme);

// The pictures the frame loop loads for the panels (id 0: absent) and this
// frame's pads.
struct LauncherWindowTextures {
  LauncherTexture boxart{}, pad{}, pad_analog{}, pad_digital{}, cart[5]{}, tpak{};
  LauncherTexture verdict_ok{}, verdict_warn{}, verdict_bad{}, verdict_none{}, memcard{};
};
const LauncherWindowTextures& launcher_window_textures();
struct LauncherPadInfo;
const LauncherPadInfo* launcher_window_pads(int* count);

// Frame-loop state the skeleton reads: a GamepadFaceRight or Start press in
// this frame's controller events, the hover timer of tooltips (normal 0.40 s,
// short 0.15 s, keyed on the last item id), and whether a mod commit runs.
bool launcher_window_pad_focus_pressed();
bool launcher_window_tooltip_due(ImGuiID id, bool short_delay);
bool launcher_window_commit_busy();
