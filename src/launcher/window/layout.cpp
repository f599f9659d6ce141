// One launcher frame: backdrop, header with the page buttons, the body of the
// current view, the footer with PLAY, then the dialogs.
#include "launcher/window/layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/controls/launcher_controls.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/netplay/launcher_netplay.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/settings_panels.h"
#include "launcher/window/mod_preparation.h"
#include "launcher/window/widgets.h"

// Draws the whole launcher UI for one frame in a single full-viewport ImGui window. draw_ui first
// settles which view is current, then lays out the header, a body child and the footer, and puts
// dialogs last. The integer model->view steers all three parts, and buttons mostly act by changing
// that view or by setting model->action. Dashboard, Settings and Controller pages look up their
// panels by id in the profile's lists, while other views call dedicated page functions. Panel
// callbacks receive only the model and theme, so layout hints are held in the globals below, which
// must be set before the panel concerned is drawn.
LauncherTexture g_brand{};
LauncherTexture g_wordmark{};
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
bool g_save_fill_h = false;
bool g_settings_two_col = false;

// These wrappers dereference g_th, so it must already point at a theme when a netplay page or
// dialog is drawn; the theme given to draw_ui is not passed on here.
void draw_netplay(LauncherModel* model) { np_draw_lobby_list(model, *g_th); }
void draw_netplay_mode_page(LauncherModel* model) { np_draw_mode_page(model, *g_th); }
void draw_netplay_lobby_room(LauncherModel* model) { np_draw_lobby_room(model, *g_th); }
void draw_netplay_sign_in(LauncherModel* model) { np_draw_sign_in(model, *g_th); }
void draw_netplay_host_modal(LauncherModel* model) { np_draw_host_dialog(model, *g_th); }
void draw_netplay_report_modal(LauncherModel* model) { np_draw_report_dialog(model, *g_th); }

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// alpha_scale multiplies the theme colour's own alpha, so a half-transparent colour at 0.5 ends up
// at 0.25. The u32 form also picks up ImGui's global style alpha through GetColorU32.
ImVec4 v4(const LauncherColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
ImU32 u32(const LauncherColor& c, float alpha_scale = 1.0f) { return ImGui::GetColorU32(v4(c, alpha_scale)); }

// The list ends with a null pointer. A null list counts as empty, so without a profile no panel is
// present on any page.
bool listed(const char* const* list, const char* id) {
  if (list == nullptr) return false;
  for (; *list != nullptr; ++list) {
    if (std::strcmp(*list, id) == 0) return true;
  }
  return false;
}

// A panel on a page: in the profile's list for the page and available.
const LauncherPanel* present(const LauncherModel* model, const char* const* list, const char* id) {
  if (!listed(list, id)) return nullptr;
  const LauncherPanel* panel = launcher_panel_find(id);
  return launcher_panel_available(panel, model) != 0 ? panel : nullptr;
}

// Accepts null so that callers can pass the result of present() straight in, as the Controller
// page does.
void draw_panel(const LauncherPanel* panel, LauncherModel* model, const LauncherTheme& theme) {
  if (panel != nullptr && panel->draw != nullptr) panel->draw(model, &theme);
}

// Scales by the tighter of the two ratios, keeping the aspect and enlarging small images too. A
// 200x50 image in a 240x20 box gets min(0.4, 1.2) = 0.4 and becomes 80x20. Both image dimensions
// must be non-zero because they are divisors; the callers test them first.
ImVec2 fitted(const LauncherTexture& image, float box_w, float box_h) {
  const float s = std::min(box_h / static_cast<float>(image.height), box_w / static_cast<float>(image.width));
  return ImVec2(static_cast<float>(image.width) * s, static_cast<float>(image.height) * s);
}

// Keeps the view in step with lobby membership, whichever way it changed: joining forces view 7,
// and leaving while on view 7 falls back to the list, view 3. Other views are left alone when
// there is no lobby.
void forced_lobby_view(LauncherModel* model) {
  if (model->avail_netplay == 0) return;
  const OstrikLauncherCNetplayCallbacks* np = model->netplay;
  bool in_lobby = false;
  if (np != nullptr) {
    // The in_lobby callback decides when it exists; local_room_active is only the fallback.
    // Without a callback table the player counts as outside a lobby.
    in_lobby = np->in_lobby != nullptr ? np->in_lobby(np->user_data) != 0 : model->local_room_active != 0;
  }
  if (in_lobby && model->view != 7) {
    launcher_model_set_view(model, 7);
  } else if (!in_lobby && model->view == 7) {
    model->local_room_active = 0;
    model->lobby_settings_open = 0;
    launcher_model_set_view(model, 3);
    model->lobby_room_open = 0;
  }
}

void back_button(LauncherModel* model, float x, float y) {
  ImGui::SetCursorPos(ImVec2(x, y));
  if (ImGui::Button(T("< Back"), ImVec2(110, 34))) {
    // The netplay list (3) and sign-in (9) go back to the mode page (8); other views return to the
    // Dashboard. The lobby room gets no Back button, since forced_lobby_view would switch straight
    // back to it during membership.
    launcher_model_set_view(model, model->view == 9 || model->view == 3 ? 8 : 0);
  }
}

void player_name_button(LauncherModel* model, float x, float y) {
  const OstrikLauncherCNetplayCallbacks* np = model->netplay;
  const char* signed_in = nullptr;
  // Only auth state 2 together with a non-empty display name counts as signed in. Otherwise the
  // label falls back to the saved player name, then to the prompt.
  if (np != nullptr && np->auth_state != nullptr && np->auth_state(np->user_data) == 2 &&
      np->auth_display_name != nullptr) {
    const char* name = np->auth_display_name(np->user_data);
    if (name != nullptr && name[0] != '\0') signed_in = name;
  }
  const char* label = signed_in != nullptr                  ? signed_in
                      : model->settings.player_name[0] != '\0' ? model->settings.player_name
                                                               : T("Set player name");
  char text[96];
  // ImGui hides the part after ## but hashes it into the widget ID, so a player named "Settings"
  // does not clash with another button of that label.
  std::snprintf(text, sizeof text, "%s##player_name", label);
  ImGui::SetCursorPos(ImVec2(x, y));
  if (ImGui::Button(text, ImVec2(170, 34))) {
    // Seeds the edit buffer and clears the last error before opening, so the dialog starts from
    // the current name rather than from an abandoned edit.
    std::snprintf(model->name_edit, sizeof model->name_edit, "%s",
                  signed_in != nullptr ? signed_in : model->settings.player_name);
    model->name_error[0] = '\0';
    model->name_dialog_open = 1;
  }
}

void draw_header(LauncherModel* model, const LauncherTheme& theme) {
  const float y0 = ImGui::GetCursorPosY();
  const float x0 = ImGui::GetCursorPosX();
  const float line = ImGui::GetTextLineHeight();
  // Height of the text block: a title at 1.55 times the line height plus one normal line, 2.55 in
  // all, and the spacing between them. The brand image is centred against it.
  const float head_h = 2.55f * line + ImGui::GetStyle().ItemSpacing.y;
  if (g_brand.id != 0 && g_brand.width >= 1) {
    float box_w = 44.0f;
    float box_h = 33.0f;
    const char* named = model->profile != nullptr ? model->profile->brand_image : nullptr;
    if (named != nullptr && named[0] != '\0' && g_brand.height >= 1) {
      // A brand image named by the profile is 32 high with its width taken from the aspect, capped
      // at 130. A 256x64 image gives 128x32; a 512x64 one would need 256, is capped to 130, and
      // fitted() then reduces it to 130x16.25.
      box_w = std::min(static_cast<float>(g_brand.width) * 32.0f / static_cast<float>(g_brand.height), 130.0f);
      box_h = 32.0f;
    }
    if (g_brand.height >= 1) {
      const ImVec2 size = fitted(g_brand, box_w, box_h);
      ImGui::SetCursorPosY(y0 + (head_h - size.y) * 0.5f);
      ImGui::Image(korvane::imgui_compat::texture_id(g_brand.id), size, ImVec2(0, 0), ImVec2(1, 1));
    } else {
      // A texture without a usable height cannot go through fitted(), so blank space of the same
      // box keeps the title in place.
      ImGui::Dummy(ImVec2(box_w, box_h));
    }
    ImGui::SameLine(0, 12);
    // Centring the image moved the cursor down; the title must start again at the top of the
    // header.
    ImGui::SetCursorPosY(y0);
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(model->title != nullptr ? model->title : "(null)");
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.id != 0 && g_wordmark.width >= 1) {
    ImGui::Dummy(ImVec2(0, 2));
    if (g_wordmark.height >= 1) {
      ImGui::Image(korvane::imgui_compat::texture_id(g_wordmark.id), fitted(g_wordmark, 240, 20));
    } else {
      ImGui::Dummy(ImVec2(240, 20));
    }
  } else if (model->machine_name != nullptr && model->machine_name[0] != '\0') {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.dim));
    ImGui::TextUnformatted(model->machine_name);
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  // The buttons on the right are placed with absolute positions. Saving the cursor here and
  // restoring it at the end makes the rule follow the title block instead of the last button.
  const ImVec2 after = ImGui::GetCursorPos();
  (void)x0;

  const float right = ImGui::GetWindowContentRegionMax().x;
  const float y = y0 + 6.0f;
  const int view = model->view;
  if (view == 0) {
    const bool mods = model->mod_provider != nullptr;
    const bool assist = model->avail_assist != 0;
    const bool credits = model->credits_text != nullptr && model->credits_text[0] != '\0';
    const int k = 1 + (mods ? 1 : 0) + (assist ? 1 : 0) + (credits ? 1 : 0);
    // Right-aligns a row whose length depends on the optional buttons. With three buttons it
    // starts 3 * 110 + 2 * 6 = 342 left of the content edge. Any new button must be counted in k
    // as well.
    ImGui::SetCursorPos(ImVec2(right - (static_cast<float>(k) * 110.0f + static_cast<float>(k - 1) * 6.0f), y));
    if (ImGui::Button(T("Settings"), ImVec2(110, 34))) launcher_model_set_view(model, 1);
    if (mods) {
      ImGui::SameLine(0, 6);
      if (ImGui::Button(T("Mods"), ImVec2(110, 34))) launcher_model_set_view(model, 4);
    }
    if (assist) {
      ImGui::SameLine(0, 6);
      if (ImGui::Button(T("Assist Tools"), ImVec2(110, 34))) launcher_model_set_view(model, 5);
    }
    if (credits) {
      ImGui::SameLine(0, 6);
      if (ImGui::Button(T("Credits"), ImVec2(110, 34))) launcher_model_set_view(model, 6);
    }
  } else if (view == 3 || view == 8) {
    if (model->avail_netplay != 0) {
      player_name_button(model, right - 110.0f - 170.0f - 6.0f, y);
      ImGui::SameLine(0, 6);
    }
    back_button(model, right - 110.0f, y);
  } else if (view == 7) {
    const char* text = T("LOBBY");
    const ImVec2 ts = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2(right - ts.x, y + (34.0f - ts.y) * 0.5f));
    ImGui::TextColored(v4(theme.link), "%s", text);
  } else if (view == 1 || view == 2 || view == 4 || view == 5 || view == 6 || view == 9) {
    back_button(model, right - 110.0f, y);
  }
  ImGui::SetCursorPos(after);
}

void draw_rule(const LauncherTheme& theme) {
  ImGui::Dummy(ImVec2(0, 8));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  // The corner colours run clockwise from the top left, so the line is bright on the left and
  // fades to the right.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), u32(theme.link, 0.9f), u32(theme.link, 0.15f),
                              u32(theme.link, 0.15f), u32(theme.link, 0.9f));
  // Each entry is a spread in pixels and an alpha. The rectangles overlap, widest and faintest
  // first, so the glow builds up towards the line; it covers only the left half, where the line is
  // bright.
  const float glow[3][2] = {{6, 1.0f / 60}, {4, 1.0f / 30}, {2, 1.0f / 20}};
  for (const auto& g : glow) {
    const float d = g[0];
    dl->AddRectFilled(ImVec2(p.x - d, p.y - d), ImVec2(p.x + w * 0.5f + d, p.y + 2 + d), u32(theme.link, g[1]), d);
  }
  ImGui::Dummy(ImVec2(0, 12));
}

void begin_plain_child(const char* id, ImVec2 size, ImGuiWindowFlags flags = 0) {
  ImGui::BeginChild(id, size, false, flags);
}

// Chooses between three arrangements: one stacked column when narrow, two columns with a save
// panel, and two columns without one. Each branch sets g_game_fill_h before drawing the game
// panel, because the value would otherwise persist from an earlier frame.
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, int layout_width) {
  // The current window here is the body child, so this is the visible height of the page and not
  // the length of its content.
  g_game_visible_h = ImGui::GetWindowHeight();
  const char* const* list = model->profile != nullptr ? model->profile->panels_dashboard : nullptr;
  const LauncherPanel* game = present(model, list, "game");
  const LauncherPanel* controller = present(model, list, "controller");
  const LauncherPanel* save = present(model, list, "save");
  const LauncherPanel* tpak = present(model, list, "tpak");
  const LauncherPanel* identity = present(model, list, "identity");
  const float S = theme.space[2];
  if (layout_width < 820) {
    g_game_fill_h = false;
    draw_panel(game, model, theme);
    if (controller != nullptr) {
      if (game != nullptr) ImGui::Spacing();
      draw_panel(controller, model, theme);
    }
    for (const LauncherPanel* p : {tpak, identity, save}) {
      if (p == nullptr) continue;
      ImGui::Spacing();
      draw_panel(p, model, theme);
    }
    return;
  }
  if (save != nullptr) {
    g_game_fill_h = false;
    if (game != nullptr) {
      korvane::imgui_compat::begin_card("dash_l", 400);
      draw_panel(game, model, theme);
      korvane::imgui_compat::end_card();
    }
    if (controller == nullptr) return;
    if (game != nullptr) ImGui::SameLine(0, S);
    // With three or more visible players the right column becomes a fixed-height child and the
    // controller panel gets a child of its own, which can scroll while the panels below keep their
    // place.
    const bool tall = launcher_model_visible_player_count(model) >= 3;
    if (!tall) {
      korvane::imgui_compat::begin_card("dash_r", 0);
      draw_panel(controller, model, theme);
    } else {
      begin_plain_child("dash_r", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.0f)),
                        ImGuiWindowFlags_NoScrollbar);
      // Leaves 300 plus one gap for what follows the controller. With 700 available and S at 16
      // the controller child is 384 high; the floor of 100 keeps the size positive, as ImGui reads
      // zero or negative sizes as relative to the space left.
      begin_plain_child("dash_ctrl", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - 300.0f - S, 100.0f)));
      draw_panel(controller, model, theme);
      ImGui::EndChild();
    }
    for (const LauncherPanel* p : {tpak, identity}) {
      if (p == nullptr) continue;
      ImGui::Dummy(ImVec2(0, S));
      draw_panel(p, model, theme);
    }
    ImGui::Dummy(ImVec2(0, S));
    // True only while the save panel draws, and reset right after so that the hint does not leak
    // into another layout.
    g_save_fill_h = tall;
    draw_panel(save, model, theme);
    g_save_fill_h = false;
    // The closing call has to match the opening one chosen by tall: a plain child with EndChild, a
    // card with end_card.
    if (tall) {
      ImGui::EndChild();
    } else {
      korvane::imgui_compat::end_card();
    }
    return;
  }
  if (game != nullptr) {
    g_game_fill_h = true;
    begin_plain_child("dash_l", ImVec2(400, 0));
    draw_panel(game, model, theme);
    ImGui::EndChild();
  }
  if (controller == nullptr) return;
  if (game != nullptr) ImGui::SameLine(0, S);
  begin_plain_child("dash_r", ImVec2(0, 0));
  draw_panel(controller, model, theme);
  for (const LauncherPanel* p : {tpak, identity}) {
    if (p == nullptr) continue;
    ImGui::Dummy(ImVec2(0, S));
    draw_panel(p, model, theme);
  }
  ImGui::EndChild();
}

void draw_settings(LauncherModel* model, const LauncherTheme& theme) {
  if (model->settings_autosave_note != 0) {
    ImGui::TextDisabled("%s", T("Changes are saved when you press Play or close the launcher."));
    ImGui::Spacing();
  }
  const float S = theme.space[2];
  const float A = ImGui::GetContentRegionAvail().x;
  const float half = (A - S) * 0.5f;
  // Two columns are used only if half the width holds this label in the current language, plus 150
  // for the control and three gaps. If A is 900 and S is 20, half is 440, so the label may be at
  // most 230 wide.
  const float need = ImGui::CalcTextSize(T("Affine background smoothing")).x + 150.0f + 3.0f * S;
  const bool two = half >= need;
  const float C = two ? half : A;
  g_settings_two_col = two;
  // The audio panel gets the fixed 240 height only when none of these optional features is there;
  // otherwise its card sizes itself to the content.
  const bool fixed_pair =
      two && model->avail_spu_hq == 0 && model->language_count <= 0 && model->audio_device_count <= 0;
  const char* const* list = model->profile != nullptr ? model->profile->panels_settings : nullptr;
  const LauncherPanel* video = present(model, list, "video");
  const LauncherPanel* audio = present(model, list, "audio");
  const LauncherPanel* hotkeys = present(model, list, "hotkeys");
  const bool psx = model->profile != nullptr && model->profile->id != nullptr && std::strcmp(model->profile->id, "psx") == 0;
  const bool grows = video_card_grows(model);
  const float left_x = ImGui::GetCursorPosX();
  float yL = ImGui::GetCursorPosY();
  float yR = yL;
  bool right_exists = false;
  float right_x = left_x;
  if (video != nullptr) {
    if (two && !grows) {
      begin_plain_child("set_l", ImVec2(C, 240));
    } else {
      korvane::imgui_compat::begin_card("set_l", C);
    }
    draw_panel(video, model, theme);
    if (two && !grows) {
      ImGui::EndChild();
    } else {
      korvane::imgui_compat::end_card();
    }
    // Turns the bottom of the item just closed from screen into window coordinates. Adding the
    // scroll offset matters because SetCursorPos works in content space; without it the next card
    // would shift as the page scrolls.
    yL = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  if (audio != nullptr) {
    if (video != nullptr) {
      if (two) {
        ImGui::SameLine(0, S);
      } else {
        ImGui::SetCursorPos(ImVec2(left_x, yL + S));
      }
    }
    // Read after SameLine, so it is the right column's edge in two-column mode and equals left_x
    // when stacked.
    right_x = ImGui::GetCursorPosX();
    if (fixed_pair) {
      begin_plain_child("set_r", ImVec2(C, 240));
    } else {
      korvane::imgui_compat::begin_card("set_r", C);
    }
    draw_panel(audio, model, theme);
    if (fixed_pair) {
      ImGui::EndChild();
    } else {
      korvane::imgui_compat::end_card();
    }
    yR = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    right_exists = true;
  }
  bool drew = false;
  bool hotkeys_drawn = false;
  // Walks the profile's list in its own order and stacks the remaining column 1 panels under
  // audio, with yR moving down after each.
  for (const char* const* id = list; id != nullptr && *id != nullptr; ++id) {
    if ((*id)[0] == '\0' || std::strcmp(*id, "video") == 0 || std::strcmp(*id, "audio") == 0) continue;
    const bool is_hotkeys = std::strcmp(*id, "hotkeys") == 0;
    // Hotkeys join this column only for the "psx" profile. For others they are drawn after both
    // columns, at the end of the function.
    if (is_hotkeys && !psx) continue;
    const LauncherPanel* panel = present(model, list, *id);
    if (panel == nullptr || !(panel->column == 1 || is_hotkeys)) continue;
    if (right_exists) {
      char name[64];
      // The precision caps the id at 47 characters, so prefix, id and terminator take at most 54
      // of the 64 bytes. Ids must differ within those 47 characters to get separate cards.
      std::snprintf(name, sizeof name, "set_r_%.47s", *id);
      ImGui::SetCursorPos(ImVec2(right_x, yR + S));
      korvane::imgui_compat::begin_card(name, C);
      draw_panel(panel, model, theme);
      korvane::imgui_compat::end_card();
    } else {
      draw_panel(panel, model, theme);
    }
    yR = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    drew = true;
    if (is_hotkeys) hotkeys_drawn = true;
  }
  // Continues below the taller column. With yL at 252, yR at 430 and S at 12 the cursor goes to
  // 442, so a later hotkeys panel overlaps neither.
  if (right_exists && drew) ImGui::SetCursorPos(ImVec2(left_x, S + std::max(yL, yR)));
  if (hotkeys != nullptr && !hotkeys_drawn) draw_panel(hotkeys, model, theme);
}

// The header and footer test the same view numbers, so a new view needs a case here, a Back button
// in draw_header and a decision on its footer. An unknown number leaves the body empty.
void draw_body(LauncherModel* model, const LauncherTheme& theme, int layout_width) {
  switch (model->view) {
    case 0: draw_dashboard(model, theme, layout_width); break;
    case 1: draw_settings(model, theme); break;
    case 2: {
      const char* const* list = model->profile != nullptr ? model->profile->panels_controller : nullptr;
      draw_panel(present(model, list, "controller_config"), model, theme);
      break;
    }
    case 3: draw_netplay(model); break;
    case 4:
      draw_rom_patch(model);
      draw_mod_packages(model);
      break;
    case 5: draw_assist_tools(model); break;
    case 6: draw_credits(model); break;
    case 7: draw_netplay_lobby_room(model); break;
    case 8: draw_netplay_mode_page(model); break;
    case 9: draw_netplay_sign_in(model); break;
    default: break;
  }
}

// Reports the first unmet requirement in the order BIOS, ROM, disc check, running job. Formatted
// results live in a static buffer that the next call overwrites, so the text must be used at once.
const char* play_tooltip(const LauncherModel* model) {
  static char text[160];
  const char* noun = model->media_noun != nullptr ? model->media_noun : "ROM";
  if (model->bios_required != nullptr && launcher_model_bios_missing(model) != 0) {
    std::snprintf(text, sizeof text, T("Select the %s first"), model->bios_required);
  } else if (model->avail_bios != 0 && model->bios_ok == 0) {
    return T("Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  } else if (model->rom_selected == 0 || std::strcmp(model->rom_size_label, "--") == 0) {
    std::snprintf(text, sizeof text, T("Select a valid %s first"), noun);
  } else if (model->profile != nullptr && model->profile->disc_based != 0 &&
             (model->disc_verdict == 0 || model->disc_verdict == 3)) {
    std::snprintf(text, sizeof text, T("Select a verified %s first"), noun);
  } else if (model->job_running != 0) {
    return T("Wait for the current setup job to finish");
  } else {
    std::snprintf(text, sizeof text, T("Select a valid %s first"), noun);
  }
  return text;
}

// Runs the gates in order: BIOS prompt, ROM patch, then mods. Setting model->action to 1 is the
// signal to start, and each failing step returns or falls through without setting it.
void play_clicked(LauncherModel* model, bool bios_blocks) {
  if (bios_blocks) {
    launcher_model_bios_play_prompt(model);
    return;
  }
  if (launcher_model_prepare_rom_patch(model) == 0) {
    // An enabled patch that could not be prepared takes the user to view 4, where the ROM patch
    // controls are drawn.
    if (model->avail_rom_patch != 0 && model->settings.rom_patch_enabled != 0) launcher_model_set_view(model, 4);
    return;
  }
  LauncherModPreparation* prep = launcher_launch_commit();
  // Without a preparation object the mods are applied directly here. A failure stores the
  // provider's reason, or a general message if it gives none, and the game does not start.
  if (prep == nullptr) {
    const OstrikLauncherCModProvider* mods = model->mod_provider;
    if (mods != nullptr && mods->apply != nullptr &&
        mods->apply(mods->user_data, launcher_model_effective_rom_path(model)) == 0) {
      const char* why = mods->last_error != nullptr ? mods->last_error(mods->user_data) : nullptr;
      std::snprintf(model->mod_status, sizeof model->mod_status, "%s",
                    why != nullptr && why[0] != '\0' ? why : T("The mod operation failed."));
      return;
    }
    model->action = 1;
    return;
  }
  const int r = prep->launch(model->mod_provider, model->in_game != 0, launcher_model_effective_rom_path(model));
  if (r == 1) {
    model->mod_status[0] = '\0';
    model->action = 1;
  } else if (r == 3) {
    std::snprintf(model->mod_status, sizeof model->mod_status, "%s", prep->error_text());
    launcher_model_set_view(model, 4);
  }
  // 2: the frame loop starts the game when the commit ends.
}

bool focus_shortcut_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  // Backspace must still delete characters while a text field is in use, and the shortcut must not
  // pull focus out of an open popup.
  if (io.WantTextInput || ImGui::IsAnyItemActive() ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    return false;
  }
  return korvane::imgui_compat::key_pressed(ImGuiKey_Backspace) || launcher_window_pad_focus_pressed();
}

void draw_standard_footer(LauncherModel* model, ImVec2 p, float w, float y) {
  // Offset 0 targets the next widget submitted, so this call has to come before the footer's
  // buttons.
  if (focus_shortcut_pressed()) ImGui::SetKeyboardFocusHere(0);
  // Left edge of the 210 wide main button, flush with the right side. The secondary button sits a
  // further 170 + 12 to its left.
  const float X = p.x + w - 210.0f;
  const ImVec2 origin = ImGui::GetWindowPos();
  if (model->in_game != 0) {
    ImGui::SetCursorScreenPos(ImVec2(X - 170.0f - 12.0f, y));
    if (ImGui::Button(T("QUIT GAME"), ImVec2(170, 46))) model->action = 2;
  } else if (model->avail_netplay != 0 && model->view < 3) {
    ImGui::SetCursorScreenPos(ImVec2(X - 170.0f - 12.0f, y));
    if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(model, 8);
  }
  (void)origin;
  if (model->view == 8) return;
  ImGui::SetCursorScreenPos(ImVec2(X, y));
  const bool launchable = launcher_model_can_launch(model) != 0;
  const bool bios_blocks = launcher_model_bios_blocks_play(model) != 0;
  // A missing BIOS keeps the button enabled on purpose: the click then opens the BIOS prompt
  // through play_clicked.
  const bool enabled = launchable || bios_blocks;
  if (neon_cta("##play", T(model->in_game != 0 ? "RESUME" : "PLAY"), ImVec2(210, 46), enabled, true)) {
    play_clicked(model, bios_blocks);
  }
  // ImGui reports disabled items as not hovered unless this flag is given, and the tooltip is
  // needed exactly when the button is disabled.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    if (launcher_window_tooltip_due(ImGui::GetItemID(), false)) ImGui::SetTooltip("%s", play_tooltip(model));
    if (ImGui::IsItemClicked(0) && model->avail_setup != 0) model->setup_open = 1;
  }
  ImGui::SetItemDefaultFocus();
}

void draw_footer(LauncherModel* model, const LauncherTheme& theme) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), u32(theme.border, 0.2f), u32(theme.link, 0.7f),
                              u32(theme.link, 0.7f), u32(theme.border, 0.2f));
  // Places the 46 high button row. The 1.5 line, 22.25 above, the row and 22.25 below add up to
  // 92, the height draw_ui reserves, so these numbers must change together.
  const float y = p.y + 1.5f + 22.25f;
  if (model->view == 1) {
    if (launcher_model_can_restore_defaults(model) != 0) {
      // The offset of 6 centres a 34 high button in the 46 high row.
      ImGui::SetCursorScreenPos(ImVec2(p.x, y + 6.0f));
      if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(model);
    }
  } else if (model->view == 0) {
    ImGui::SetCursorScreenPos(ImVec2(p.x, y + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
    // The checkbox edits a local copy; the click only sends a request, and the box shows whatever
    // the model holds on the next frame.
    bool skip = model->settings.skip_launcher != 0;
    if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(model);
  }
  // The lobby list and the lobby room supply their own footers, so PLAY and the focus shortcut do
  // not exist there.
  if (model->view == 3) {
    np_draw_list_footer(model, theme, p.x, y, w);
  } else if (model->view == 7) {
    np_draw_room_footer(model, theme, p.x, y, w);
  } else {
    draw_standard_footer(model, p, w, y);
  }
}

}  // namespace

void draw_ui(LauncherModel* model, const LauncherTheme& theme, int layout_width, int) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(viewport->Size);
  draw_crt_background(viewport->Pos, viewport->Size);
  // The window is transparent so that the backdrop drawn before it shows through. ImGui uses this
  // colour inside Begin, so it can be popped right after and the dialogs keep their own
  // background.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  // Must run before the header, so that header and body start the frame with a view that matches
  // the lobby state.
  forced_lobby_view(model);

  draw_header(model, theme);
  draw_rule(theme);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Keeps 92 for the footer, so 700 available gives a body of 608. The floor of 80 avoids a zero
  // or negative size, which BeginChild would take as relative to the remaining space.
  begin_plain_child("body", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - 92.0f, 80.0f)));
  draw_body(model, theme, layout_width);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  draw_footer(model, theme);

  // Setup and the other dialogs are not submitted while a commit is busy; their open flags stay in
  // the model, so they can appear once it ends.
  if (!launcher_window_commit_busy()) {
    draw_setup_wizard_modal(model);
    draw_launcher_dialogs(model, theme);
  }
  ImGui::End();
}
