// The Dashboard's controller card and the Controller view's panel: player
// tabs, pad picture, pad modes, input source, Configure, paks, deadzone,
// mouse, motion and light gun. The bindings follow in bindings_grid.cpp.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/controls/launcher_controls.h"
#include "launcher/input/launcher_pad_info.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/layout.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/widgets.h"

using namespace launcher_panels;

void draw_binding_sections(LauncherModel* model, const LauncherTheme& theme, int player);
void draw_assist_bindings(LauncherModel* model, const LauncherTheme& theme);

namespace {

// Zero-based index of the player shown on the card. It outlives the frame, so
// panel_controller_draw checks it against the visible tabs before using it.
int s_player_tab = 0;

// Falls back to an empty string when the profile or its id is null, so is_profile can hand the
// result straight to strcmp.
const char* profile_id(const LauncherModel* model) {
  return model->profile != nullptr && model->profile->id != nullptr ? model->profile->id : "";
}
bool is_profile(const LauncherModel* model, const char* id) { return std::strcmp(profile_id(model), id) == 0; }

// Settings arrays are indexed by player, so an index from outside is forced into 0 to
// OSTRIK_LAUNCHER_MAX_PLAYERS - 1 first.
int clamp_player(int p) { return std::clamp(p, 0, OSTRIK_LAUNCHER_MAX_PLAYERS - 1); }

// Scales by the smaller of the two ratios, so the picture keeps its shape and stays within the
// box. A 200 x 100 texture in a 120 x 78 box gets min(0.6, 0.78) = 0.6 and becomes 120 x 60. A
// texture that isn't loaded yields the whole box.
ImVec2 fitted(const LauncherTexture& t, float w, float h) {
  if (t.id == 0 || t.width <= 0 || t.height <= 0) return ImVec2(w, h);
  const float s = std::min(w / static_cast<float>(t.width), h / static_cast<float>(t.height));
  return ImVec2(static_cast<float>(t.width) * s, static_cast<float>(t.height) * s);
}

void draw_fitted(const LauncherTexture& t, float w, float h, bool centre) {
  const ImVec2 size = fitted(t, w, h);
  if (centre) {
    // The offset is floored at 0, so a picture wider than the space left starts at the cursor and
    // isn't pushed out to the left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - size.x) * 0.5f));
  }
  if (t.id != 0 && t.width > 0 && t.height > 0) {
    ImGui::Image(korvane::imgui_compat::texture_id(t.id), size);
  } else {
    // An empty item of the same size keeps the rows below in place when there is no texture to
    // draw.
    ImGui::Dummy(size);
  }
}

// The card's tab and pad-mode button colours.
void push_tab_colours(const LauncherTheme& theme, bool selected, bool lit) {
  // Both branches push exactly four colours, and the caller has to pop four after its button. A
  // selected button has the accent in all three button states, so hovering doesn't change it.
  if (selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(theme.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(theme.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.on_accent));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.frame));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(theme.hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(theme.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(lit ? theme.text : theme.dim));
  }
}

// Player 1's netplay seat: the settled launch record's, else the seat whose
// name is ours, else 0.
int netplay_seat(const LauncherModel* model) {
  const OstrikLauncherCNetplayCallbacks* np = model->netplay;
  if (np == nullptr || np->user_data == nullptr) return 0;
  if (np->take_launch_record != nullptr) {
    // A record counts when the call returns nonzero, the match is settled and its slot isn't
    // negative. Otherwise the search by name below decides.
    OstrikLauncherCNetplayMatch match{};
    if (np->take_launch_record(np->user_data, &match) != 0 && match.settled != 0 && match.seat_slot >= 0) {
      return match.seat_slot;
    }
  }
  if (np->seat_count == nullptr || np->seat_at == nullptr) return 0;
  const char* name = model->settings.player_name;
  // The name in the settings goes first; the callback's name stands in when it is empty. With
  // neither there is nothing to compare, and seat 0 is returned.
  if (name[0] == '\0' && np->player_name != nullptr) name = np->player_name(np->user_data);
  if (name == nullptr || name[0] == '\0') return 0;
  const int n = np->seat_count(np->user_data);
  for (int i = 0; i < n; ++i) {
    // A seat record is read as a 4-byte number followed by up to 420 bytes of name. The memcpy
    // calls avoid any alignment demand on the byte buffer, and the extra byte in seat_name holds
    // the terminator.
    unsigned char seat[424] = {};
    if (np->seat_at(np->user_data, i, seat) == 0) continue;
    int32_t number = 0;
    std::memcpy(&number, seat, sizeof number);
    char seat_name[421];
    std::memcpy(seat_name, seat + 4, sizeof seat_name - 1);
    seat_name[sizeof seat_name - 1] = '\0';
    // A negative number in the record means the row index is used instead, so row 2 with number -1
    // gives seat 2.
    if (std::strcmp(seat_name, name) == 0) return number >= 0 ? number : i;
  }
  return 0;
}

// Chooses among three shared textures. Without an analog image in the profile it is the plain pad.
// Otherwise the digital picture goes with pad mode 2, or with the keyboard (source 1) when the
// profile lists no modes, and the analog picture with the rest.
const LauncherTexture& pad_picture(const LauncherModel* model, int player) {
  const LauncherWindowTextures& tex = launcher_window_textures();
  if (model->profile == nullptr || model->profile->pad_analog_image == nullptr) return tex.pad;
  const int source = model->settings.source[player];
  const bool no_modes = model->profile->pad_mode_count <= 0;
  if (model->settings.pad_modes[player] == 2 || (source == 1 && no_modes)) return tex.pad_digital;
  return tex.pad_analog;
}

// Draws one button per pad mode in a single row. The modes come from the profile's table, or from
// the two defaults when the profile has none, and a click stores the mode's value, not its
// position in the table.
void draw_pad_modes(LauncherModel* model, const LauncherTheme& theme, int player) {
  static const LauncherPadMode kDefaults[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const LauncherPadMode* modes = kDefaults;
  int n = 2;
  const bool has_table = model->profile != nullptr && model->profile->pad_mode_list != nullptr &&
                         model->profile->pad_mode_count > 0;
  if (has_table) {
    modes = model->profile->pad_mode_list;
    // At most eight modes get a button, whatever the table's length.
    n = std::min(model->profile->pad_mode_count, 8);
  }
  // The gaps of 4 pixels are taken off before dividing: two modes in 300 pixels get (300 - 4) / 2
  // = 148 each.
  const float w = (ImGui::GetContentRegionAvail().x - static_cast<float>(n - 1) * 4.0f) / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    const bool current = model->settings.pad_modes[player] == modes[i].value;
    // With the default modes, a player on the keyboard can't choose mode 1. A profile with its own
    // table keeps all its listed modes open.
    const bool disabled = modes[i].value == 1 && model->settings.source[player] == 1 && !has_table;
    if (disabled) {
      ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.frame));
      ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.dim));
      ImGui::BeginDisabled();
      ImGui::Button(T(modes[i].label), ImVec2(w, 28));
      ImGui::EndDisabled();
      // This branch pushed two colours itself, while the other one pops the four from
      // push_tab_colours. The counts must follow the pushes or the ImGui style stack goes out of
      // balance.
      ImGui::PopStyleColor(2);
    } else {
      push_tab_colours(theme, current, true);
      if (ImGui::Button(T(modes[i].label), ImVec2(w, 28))) launcher_model_set_pad_mode(model, player, modes[i].value);
      ImGui::PopStyleColor(4);
    }
    ImGui::PopID();
  }
  gap(6);
}

// Draws a dot and a word centred in the rest of the row. The dot is filled when the player has a
// source and hollow when the source is 0. It reports the assignment in the settings and doesn't
// look at the list of attached pads.
void connection_status(const LauncherModel* model, const LauncherTheme& theme, int player) {
  const bool on = model->settings.source[player] != 0;
  const char* text = T(on ? "connected" : "not assigned");
  const float line = ImGui::GetTextLineHeight();
  // The 18 pixels are the 10-pixel dot plus a gap of 8 before the text.
  const float block = ImGui::CalcTextSize(text).x + 18.0f;
  const float half = ImGui::GetContentRegionAvail().x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float x = start.x + std::max(0.0f, (half - block) * 0.5f);
  // Half of the 32-pixel height of the Configure button beside it, so dot and text line up with
  // the button's middle.
  const float cy = start.y + 16.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (on) {
    dl->AddCircleFilled(ImVec2(x + 5, cy), 5, u32(theme.ok));
  } else {
    dl->AddCircle(ImVec2(x + 5, cy), 5, u32(theme.dim), 0, 1.5f);
  }
  ImGui::SetCursorScreenPos(ImVec2(x + 18.0f, cy - line * 0.5f));
  colored(on ? theme.ok : theme.dim, text);
  // The cursor goes back to the left edge, 32 pixels down, and the empty item makes ImGui count
  // that space as used.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + 32.0f));
  ImGui::Dummy(ImVec2(0, 0));
}

bool pak_on(const LauncherModel* model, int player) { return launcher_model_tpak_enabled(model, player) != 0; }
bool has_pak_port(const LauncherModel* model, int player) { return player < launcher_model_pak_ports(model); }

// Cuts after the later of the two separators, so "roms/set\one.gb" gives "one.gb". The result
// points into the argument and lives no longer than it does.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* cut = slash > back ? slash : back;
  return cut != nullptr ? cut + 1 : path;
}

// State of one rename popup. The Rename button fills the name and sets open; rename_dialog clears
// open on Cancel or on an accepted name.
struct RenameDialog {
  bool open = false;
  char name[64] = {};
};
RenameDialog s_rename[3];  // SNES, N64, PSX
// Time of the last N64 save on ImGui's clock, which starts at 0. Starting at -10 keeps the
// 2.5-second saved message from showing at launch.
double s_n64_saved_at = -10.0;

// Must run in each frame in which the popup should show, not just when the button is pressed. The
// player index is zero-based here and is passed to the callback plus one.
void rename_dialog(RenameDialog& d, const char* title, const char* prompt, const char* input_id,
                   void (*rename)(LauncherModel*, int, const char*), LauncherModel* model, int player) {
  if (d.open) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // A false result means the popup isn't showing, and EndPopup must not be called then.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(T(prompt));
  ImGui::SetNextItemWidth(320);
  const bool enter = ImGui::InputText(input_id, d.name, sizeof d.name, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    d.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(d.name[0] == '\0');
  const bool ok = ImGui::Button(T("OK"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter comes from the text field and bypasses the disabled OK button, so the empty name is
  // checked again here.
  if ((ok || enter) && d.name[0] != '\0') {
    rename(model, player + 1, d.name);
    d.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void delete_button(const char* label, const char* tooltip, bool enabled, LauncherModel* model, int player,
                   void (*del)(LauncherModel*, int)) {
  ImGui::SameLine();
  // Aligns the 130-pixel button with the right edge. On a narrow row, where the cursor is already
  // past that point, the button stays where SameLine put it and doesn't cover its neighbours.
  const float edge = ImGui::GetWindowContentRegionMax().x - 130.0f;
  if (edge > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(edge);
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(T(label), ImVec2(130, 0))) del(model, player + 1);
  ImGui::EndDisabled();
  if (tooltip != nullptr && enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T(tooltip));
}

// "Save Profile" of the SNES and N64 families; true when it saved.
bool save_profile_button(bool enabled, LauncherModel* model, int player, void (*save)(LauncherModel*, int)) {
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(T("Save Profile"));
  ImGui::EndDisabled();
  if (pressed) save(model, player + 1);
  if (enabled && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", T("Store this controller's mapping, name and deadzone so it comes back next time it is "
                              "selected"));
  }
  return pressed;
}

// Continues the row of the input source combo with the buttons of the current profile family; a
// profile other than these three gets none. The buttons stay visible but disabled until the player
// has a gamepad (source 2) with a GUID, since the saved profile belongs to a controller.
void profile_buttons(LauncherModel* model, int p) {
  const bool enabled = model->settings.source[p] == 2 && model->settings.guid[p][0] != '\0';
  auto open_rename = [&](RenameDialog& d) {
    // The popup opens with the current name filled in. snprintf cuts it to 63 bytes and terminates
    // it.
    std::snprintf(d.name, sizeof d.name, "%s", model->pad_name[p]);
    d.open = true;
  };
  if (is_profile(model, "snes")) {
    save_profile_button(enabled, model, p, launcher_binds_save_snes_gamepad);
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(T("Rename"))) open_rename(s_rename[0]);
    ImGui::EndDisabled();
    delete_button("Delete Profile", "Forget this controller's saved profile. The mapping in use is not changed.",
                  enabled, model, p, launcher_binds_delete_snes_gamepad);
    rename_dialog(s_rename[0], "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                  launcher_binds_rename_snes_gamepad, model, p);
  } else if (is_profile(model, "n64")) {
    if (save_profile_button(enabled, model, p, launcher_binds_save_n64_gamepad)) s_n64_saved_at = ImGui::GetTime();
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(T("Rename Gamepad"))) open_rename(s_rename[1]);
    ImGui::EndDisabled();
    delete_button("Delete Gamepad", "Forget this controller's saved mapping, name and deadzone.", enabled, model, p,
                  launcher_binds_delete_n64_gamepad);
    rename_dialog(s_rename[1], "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                  launcher_binds_rename_n64_gamepad, model, p);
  } else if (is_profile(model, "psx")) {
    // This family has no save button, so the SameLine that save_profile_button makes for the
    // others is written out here.
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(T("Rename Gamepad"))) open_rename(s_rename[2]);
    ImGui::EndDisabled();
    delete_button("Delete Gamepad", nullptr, enabled, model, p, launcher_binds_delete_psx_gamepad);
    rename_dialog(s_rename[2], "Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                  launcher_binds_rename_psx_gamepad, model, p);
  }
}

// Finds the attached pad that player 1 uses, or null when the player isn't on a gamepad or the pad
// isn't attached. The instance id is tried first, because two controllers of the same model can
// share a GUID. The GUID pass follows when the id is 0 or no longer matches.
const LauncherPadInfo* gyro_pad(const LauncherModel* model) {
  if (model->settings.source[0] != 2) return nullptr;
  int count = 0;
  const LauncherPadInfo* pads = launcher_window_pads(&count);
  for (int i = 0; i < count; ++i) {
    if (model->pad_instance_id[0] != 0 && static_cast<int32_t>(pads[i].instance_id) == model->pad_instance_id[0]) {
      return &pads[i];
    }
  }
  for (int i = 0; i < count; ++i) {
    if (model->settings.guid[0][0] != '\0' && std::strcmp(pads[i].guid, model->settings.guid[0]) == 0) return &pads[i];
  }
  return nullptr;
}

void motion_section(LauncherModel* model, const LauncherTheme& theme) {
  begin_bordered_card("cfg_motion", 0);
  eyebrow_tracked(T("MOTION"));
  colored(theme.dim, T("Gyro sensitivity"));
  ImGui::SameLine(0, theme.space[2]);
  ImGui::SetNextItemWidth(200);
  float sens = model->settings.gyro_sensitivity;
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(model, sens);
  const LauncherPadInfo* pad = gyro_pad(model);
  // Without a pad or a gyro the reading is 0, so the meter is still drawn with its needle in the
  // middle.
  const float sample = pad != nullptr && pad->has_gyro != 0 ? pad->gyro : 0.0f;
  const float out = gyro_output(sample, model->settings.gyro_sensitivity);
  ImGui::TextUnformatted(pad == nullptr          ? T("No gyro controller detected")
                         : pad->has_gyro == 0 ? T("Selected controller has no gyro sensor")
                                              : pad->name);
  const float M = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + M, a.y + 26);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, u32(theme.frame), theme.radius);
  dl->AddRect(a, b, u32(theme.border), theme.radius);
  const float cx = a.x + M * 0.5f;
  // Scale ticks on both sides of the centre. Half the width stands for 1536, so 0.2 and 0.4 of the
  // width mark about 614 and 1229.
  for (const float f : {-0.4f, -0.2f, 0.2f, 0.4f}) {
    dl->AddLine(ImVec2(cx + f * M, a.y + 7), ImVec2(cx + f * M, b.y - 7), u32(theme.border), 1);
  }
  dl->AddLine(ImVec2(cx, a.y + 7), ImVec2(cx, b.y - 7), u32(theme.dim), 2);
  // Maps the output to the bar, with 0 in the centre and 1536 at the right edge. An output of 768
  // on a bar 360 wide lands 768 / 1536 * 180 = 90 pixels right of the centre. gyro_output clamps
  // its result, which keeps the needle within the bar.
  const float nx = cx + (out / 1536.0f) * M * 0.5f;
  // The output can have either sign, so min and max put the rectangle's corners in the right
  // order.
  if (out != 0.0f) dl->AddRectFilled(ImVec2(std::min(cx, nx), a.y + 9), ImVec2(std::max(cx, nx), b.y - 9),
                                     u32(theme.accent), 3);
  dl->AddLine(ImVec2(nx, a.y + 3), ImVec2(nx, b.y - 3), u32(pad != nullptr ? theme.ok : theme.warn), 3);
  // The meter is painted through the draw list, which takes no layout space; this item reserves
  // its 26 pixels for the text below.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(M, 26));
  char line[96];
  std::snprintf(line, sizeof line, "Output %+.0f / 1536   Sensor %+.2f rad/s", static_cast<double>(out),
                static_cast<double>(sample));
  ImGui::TextUnformatted(line);
  colored_wrapped(theme.dim, T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                               "available as a fallback."));
  end_bordered_card();
}

void mouse_section(LauncherModel* model, const LauncherTheme& theme) {
  begin_bordered_card("cfg_mouse", 0);
  eyebrow_tracked(T("MOUSE"));
  colored(theme.dim, T("Sensitivity"));
  ImGui::SameLine(0, theme.space[2]);
  ImGui::SetNextItemWidth(200);
  float sens = model->settings.mouse_sensitivity;
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(model, sens);
  // The checkboxes work on a local copy. The model offers a toggle, which is called on a click,
  // and the copy is read afresh in the next frame.
  bool ix = model->settings.mouse_invert_x != 0;
  if (ImGui::Checkbox(T("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(model);
  ImGui::SameLine();
  bool iy = model->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(T("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(model);
  static const char* const kRows[3] = {"Left click", "Right click", "Middle click"};
  const LauncherSystemProfile* prof = model->profile;
  // A count of 0 stands for a missing profile or button table, so the preview test and the loop
  // below never touch a null pointer.
  const int count = prof != nullptr && prof->buttons != nullptr ? prof->button_count : 0;
  for (int row = 0; row < 3; ++row) {
    // The three combos share the label "##mbtn"; the row number keeps their ImGui ids apart.
    ImGui::PushID(row);
    colored(theme.dim, T(kRows[row]));
    ImGui::SameLine(120);
    ImGui::SetNextItemWidth(200);
    // Holds an index into the profile's buttons, or -1 for none. An index past the table, as one
    // set under a profile with more buttons could be, also shows "None" in the preview.
    const int bound = model->settings.mouse_bind[row];
    const char* preview = bound >= 0 && bound < count ? prof->buttons[bound].name : T("None");
    if (ImGui::BeginCombo("##mbtn", preview)) {
      if (ImGui::Selectable(T("None"), bound < 0)) launcher_model_set_mouse_bind(model, row, -1);
      for (int i = 0; i < count; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(prof->buttons[i].name, bound == i)) launcher_model_set_mouse_bind(model, row, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  end_bordered_card();
}

void zapper_section(LauncherModel* model, const LauncherTheme& theme) {
  begin_bordered_card("cfg_zapper", 0);
  colored(theme.accent, T("ZAPPER (LIGHT GUN)"));
  colored(theme.dim, T("The mouse is the Zapper: move to aim, left-click to fire."));
  gap(4);
  bool mouse = model->zapper_mouse != 0;
  if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(model);
  bool cross = model->zapper_crosshair != 0;
  if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(model);
  end_bordered_card();
}

}  // namespace

// Shares the row among the tabs after taking off the 4-pixel gaps, up to 120 pixels each. Four
// tabs in 300 pixels get (300 - 12) / 4 = 72; in 500 pixels they would get 122 and are cut to 120.
// Fewer than one tab counts as one, which avoids dividing by zero.
float launcher_panels::player_tab_width(float avail, int tabs) {
  if (tabs < 1) tabs = 1;
  return std::min(120.0f, (avail - static_cast<float>(tabs - 1) * 4.0f) / static_cast<float>(tabs));
}

// Turns a sensor reading in rad/s into the output shown on the meter, with the sign reversed. A
// reading of -3 at sensitivity 2 gives -3 * -128 * 2 = 768. Strong turns stop at 1536 either way.
float launcher_panels::gyro_output(float sample, float sensitivity) {
  return std::clamp(sample * -128.0f * sensitivity, -1536.0f, 1536.0f);
}

// Fills an open combo with the sources for one player, so it has to be called between BeginCombo
// and EndCombo. The source codes are 0 for none, 1 for the keyboard and 2 for a gamepad. On the
// PSX profile, a changed source is followed by a refresh of the bindings.
void draw_source_selectables(LauncherModel* model, int player) {
  player = clamp_player(player);
  const OstrikLauncherCSettings& s = model->settings;
  const bool psx = is_profile(model, "psx");
  if (ImGui::Selectable(T("None"), s.source[player] == 0)) {
    launcher_model_set_source(model, player, 0, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(model);
  }
  // The mouse can go to the first player alone, and only where it is available. Both keyboard rows
  // there have source 1 and differ in mouse_enabled.
  if (player != 0 || model->avail_mouse == 0) {
    if (ImGui::Selectable(T("Keyboard"), s.source[player] == 1)) {
      launcher_model_set_source(model, player, 1, 0, nullptr, nullptr);
      if (psx) launcher_binds_refresh(model);
    }
  } else {
    if (ImGui::Selectable(T("Keyboard + Mouse"), s.source[0] == 1 && s.mouse_enabled != 0)) {
      launcher_model_set_mouse_source(model, 1);
    }
    if (ImGui::Selectable(T("Keyboard"), s.source[0] == 1 && s.mouse_enabled == 0)) {
      launcher_model_set_mouse_source(model, 0);
    }
  }
  int count = 0;
  const LauncherPadInfo* pads = launcher_window_pads(&count);
  // This profile lists each attached pad as its own row, so two with the same GUID can be given to
  // different players. The other profiles go on to the list below, which has one row per GUID.
  if (is_profile(model, "nes")) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      // pad_index holds the instance id plus one, which leaves 0 free for "not set": id 3 is
      // stored as 4. When it is 0, the GUID decides which row is marked.
      const bool sel = s.source[player] == 2 &&
                       (s.pad_index[player] != 0 ? s.pad_index[player] == static_cast<int>(pads[i].instance_id) + 1
                                                 : std::strcmp(s.guid[player], pads[i].guid) == 0);
      if (ImGui::Selectable(pads[i].name, sel)) {
        launcher_model_set_source(model, player, 2, static_cast<int>(pads[i].instance_id), pads[i].name,
                                  pads[i].guid);
      }
      ImGui::PopID();
    }
    if (count == 0) ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
    return;
  }
  struct Candidate {
    char guid[40];
    char name[64];
    int id;
    bool connected;
  };
  // The rows are collected here first, so that duplicates can be dropped before drawing. Strings
  // are copied into the entries, since some come from buffers that last for one loop pass.
  Candidate list[32];
  int n = 0;
  auto listed = [&](const char* guid) {
    for (int i = 0; i < n; ++i) {
      if (std::strcmp(list[i].guid, guid) == 0) return true;
    }
    return false;
  };
  auto connected_pad = [&](const char* guid) -> const LauncherPadInfo* {
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    }
    return nullptr;
  };
  // An empty name and the bare word "Gamepad" say nothing useful, so both become "Controller".
  auto shown_name = [](const char* name) {
    return name == nullptr || name[0] == '\0' || std::strcmp(name, "Gamepad") == 0 ? "Controller" : name;
  };
  // The first entry for a GUID wins and later ones are ignored, so the order of the calls below
  // decides which name is shown. Empty GUIDs and entries beyond 32 are dropped.
  auto add = [&](const char* guid, const char* name, int id, bool connected) {
    if (n >= 32 || guid[0] == '\0' || listed(guid)) return;
    Candidate& c = list[n++];
    std::snprintf(c.guid, sizeof c.guid, "%s", guid);
    std::snprintf(c.name, sizeof c.name, "%s", shown_name(name));
    c.id = id;
    c.connected = connected;
  };
  // On this profile, remembered controllers come first, attached or not, followed by the player's
  // current one. An unplugged controller can thus still be chosen and shows as disconnected.
  if (psx) {
    const int known = launcher_binds_psx_known_count();
    for (int k = 0; k < known; ++k) {
      char guid[40] = {};
      char name[64] = {};
      if (launcher_binds_psx_known_at(k, guid, sizeof guid, name, sizeof name) == 0) continue;
      const LauncherPadInfo* pad = connected_pad(guid);
      const char* use = name;
      // The attached pad's own name replaces the remembered one, unless the user gave a custom
      // name or the pad reports nothing better than "Gamepad".
      if (pad != nullptr && launcher_binds_psx_name_is_custom(guid) == 0 && pad->name[0] != '\0' &&
          std::strcmp(pad->name, "Gamepad") != 0) {
        use = pad->name;
      }
      add(guid, use, pad != nullptr ? static_cast<int>(pad->instance_id) : 0, pad != nullptr);
    }
    if (s.source[player] == 2 && s.guid[player][0] != '\0') {
      const LauncherPadInfo* pad = connected_pad(s.guid[player]);
      add(s.guid[player], model->pad_name[player],
          pad != nullptr ? static_cast<int>(pad->instance_id) : model->pad_instance_id[player], pad != nullptr);
    }
  }
  // Pads that are already in the list are skipped by add, so this brings in just the new ones.
  for (int i = 0; i < count; ++i) add(pads[i].guid, pads[i].name, static_cast<int>(pads[i].instance_id), true);
  const int visible = std::clamp(launcher_model_visible_player_count(model), 1, OSTRIK_LAUNCHER_MAX_PLAYERS);
  for (int i = 0; i < n; ++i) {
    const Candidate& c = list[i];
    bool taken = false;
    // A controller in use by another visible player is greyed out. Players beyond the visible
    // count are left out, so an old assignment in a hidden slot doesn't block it.
    for (int q = 0; q < visible; ++q) {
      if (q != player && s.source[q] == 2 && std::strcmp(s.guid[q], c.guid) == 0) taken = true;
    }
    char label[96];
    if (c.connected) {
      std::snprintf(label, sizeof label, "%s", c.name);
    } else {
      std::snprintf(label, sizeof label, "%s %s", c.name, T("(disconnected)"));
    }
    // Two controllers can have the same name, so the row index is what tells their ids apart.
    ImGui::PushID(i);
    const bool sel = s.source[player] == 2 && std::strcmp(s.guid[player], c.guid) == 0;
    if (ImGui::Selectable(label, sel, taken ? ImGuiSelectableFlags_Disabled : 0)) {
      // The source is set before the binding calls, which work on the player's new controller. The
      // name passed on is the one without the "(disconnected)" suffix.
      launcher_model_set_source(model, player, 2, c.id, c.name, c.guid);
      if (psx) {
        launcher_binds_apply_psx_pad_profile(model, player);
        launcher_binds_refresh(model);
      } else if (is_profile(model, "snes")) {
        launcher_binds_apply_snes_pad_profile(model, player + 1);
        launcher_binds_refresh(model);
      } else if (is_profile(model, "n64")) {
        launcher_binds_refresh(model);
      }
    }
    ImGui::PopID();
  }
  if (n == 0) ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
}

void pak_kind_picker(LauncherModel* model, int player, float width) {
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  const bool on = pak_on(model, player);
  if (ImGui::BeginCombo("##pakkind", T(on ? "Transfer Pak" : "None"))) {
    // The model has a toggle and no setter, so it is called just when the choice differs from the
    // current state; picking the same entry again changes nothing. Selectable must stand first in
    // the condition, or the row wouldn't be drawn at all.
    if (ImGui::Selectable(T("None"), !on) && on) launcher_model_toggle_tpak(model, player);
    if (ImGui::Selectable(T("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(model, player);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// Lays out the pak at fixed offsets from the starting cursor: the picture on the left, and the
// cartridge with its buttons in a column 100 pixels to the right. At the full width of 420 that
// column is 320 wide, and it never falls below 80.
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int player) {
  const LauncherWindowTextures& tex = launcher_window_textures();
  const float W = std::min(420.0f, ImGui::GetContentRegionAvail().x);
  const ImVec2 o = ImGui::GetCursorPos();
  const float R = std::max(80.0f, W - 100.0f);
  draw_fitted(tex.tpak, 88, 112, false);
  const char* rom = model->settings.tpak_rom[player];
  const bool has_cart = rom[0] != '\0';
  const bool header = has_cart && model->tpak_info_valid[player] != 0;
  const uint8_t* info = model->tpak_info[player];
  // The host's record: colour code, then the title, info line and ID texts.
  const int colour = header ? info[0] : 0;
  ImGui::SetCursorPos(ImVec2(o.x + 100, o.y));
  // Colours 1 to 4 have their own cartridge picture. Any other value, and a cartridge without a
  // valid header, uses picture 0.
  draw_fitted(tex.cart[colour >= 1 && colour <= 4 ? colour : 0], 28, 28, false);
  char header_title[64] = {};
  // The title starts right after the colour byte. One byte less than the buffer is copied, so the
  // zeroed last byte ends the string.
  if (header) std::memcpy(header_title, info + 1, sizeof header_title - 1);
  // Prefers the title from the header, then the file name of the ROM, then "Empty".
  const char* title_text = header_title[0] != '\0' ? header_title : has_cart ? base_name(rom) : T("Empty");
  char cut[128];
  ImGui::SetCursorPos(ImVec2(o.x + 132, o.y + 2));
  // The cut buffer serves several texts in turn, so each shortened text has to be drawn before the
  // next elide_left call.
  colored(has_cart ? theme.text : theme.dim, elide_left(title_text, R - 32, cut, sizeof cut));
  ImGui::SetCursorPos(ImVec2(o.x + 132, o.y + 2 + ImGui::GetTextLineHeight() + 4));
  colored(theme.dim, elide_left(has_cart ? T("No save data") : T("No cartridge"), R - 32, cut, sizeof cut));
  ImGui::SetCursorPos(ImVec2(o.x + 100, o.y + 48));
  if (ImGui::Button(T(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(R, 28))) {
    ui_pick_file(model, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [model, player](const char* path) {
                   if (path != nullptr) launcher_model_set_tpak_rom(model, player, path);
                 });
  }
  if (!has_cart) {
    // Moves below the picture, which is up to 112 pixels high, because the button column ends
    // higher up. The enclosing card takes its height from the cursor and would otherwise cut the
    // picture off.
    ImGui::SetCursorPos(ImVec2(o.x, o.y + 122));
    return;
  }
  ImGui::SetCursorPos(ImVec2(o.x + 100, o.y + 80));
  if (ImGui::Button(T("Remove"), ImVec2(R, 26))) {
    launcher_model_clear_tpak(model, player);
    // Removing the cartridge is meant to leave the pak itself plugged in. If clearing also
    // switched the pak off, it is switched on again.
    if (!pak_on(model, player)) launcher_model_toggle_tpak(model, player);
  }
  ImGui::SetCursorPos(ImVec2(o.x, o.y + 122));
  colored(theme.dim, T("Battery save"));
  const char* save = model->settings.tpak_save[player];
  colored(theme.text,
          elide_left(save[0] != '\0' ? base_name(save) : T("Default (runtime chooses)"), W, cut, sizeof cut));
  const float bw = (W - theme.space[1]) / 2.0f;
  if (ImGui::Button(T("Browse save..."), ImVec2(bw, 26))) {
    ui_pick_file(model, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                 [model, player](const char* path) {
                   if (path != nullptr) launcher_model_set_tpak_save(model, player, path);
                 });
  }
  ImGui::SameLine(0, theme.space[1]);
  // An empty path stands for the default save, which the text above then shows.
  if (ImGui::Button(T("Use default"), ImVec2(bw, 26))) launcher_model_set_tpak_save(model, player, "");
}

// Draws a player's pak in a card of its own, and nothing when the pak is off. A transparent outer
// card sets the width, and the bordered card inside fills it.
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int player, float width) {
  if (!pak_on(model, player)) return;
  char id[16];
  std::snprintf(id, sizeof id, "pk%d", player);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  korvane::imgui_compat::begin_card(id, width);
  // Popped right after the outer card has begun, so the bordered card inside gets its normal
  // background.
  ImGui::PopStyleColor();
  std::snprintf(id, sizeof id, "pak%d", player);
  begin_bordered_card(id, 0);
  ImGui::PushID(player);
  char caption[64];
  std::snprintf(caption, sizeof caption, "%s %d - %s", T("PLAYER"), player + 1, T("Transfer Pak"));
  // Raises plain a to z and nothing else, so the bytes of accented or non-Latin letters in a
  // translated caption stay intact.
  for (char* c = caption; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  eyebrow_tracked(caption);
  pak_body_transfer(model, theme, player);
  ImGui::PopID();
  end_bordered_card();
  korvane::imgui_compat::end_card();
}

void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  if (model->avail_transfer_pak != 0) return;
  const int tabs = std::clamp(launcher_model_visible_player_count(model), 1, OSTRIK_LAUNCHER_MAX_PLAYERS);
  // The number of visible players can shrink between frames: with index 3 selected and two tabs
  // left, the first tab is shown.
  if (s_player_tab < 0 || s_player_tab >= tabs) s_player_tab = 0;
  if (tabs >= 2) {
    const float w = player_tab_width(ImGui::GetContentRegionAvail().x, tabs);
    for (int i = 0; i < tabs; ++i) {
      if (i > 0) ImGui::SameLine(0, 4);
      char label[48];
      // ImGui takes the id from the part starting at "###", so a tab keeps its id when the
      // language changes the visible text.
      std::snprintf(label, sizeof label, "%s %d###ptab%d", T("PLAYER"), i + 1, i);
      push_tab_colours(theme, i == s_player_tab, model->settings.source[i] != 0);
      // The click takes effect after this tab's colours were pushed, so its highlight follows in
      // the next frame.
      if (ImGui::Button(label, ImVec2(w, 30))) s_player_tab = i;
      ImGui::PopStyleColor(4);
    }
    gap(theme.space[1]);
  }
  const int player = s_player_tab;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Side by side needs room for two cards of at least 300 pixels plus the gap. The test looks at
  // the pak port and not at the pak, so the player card keeps its width when the pak is switched
  // on or off.
  const bool side = has_pak_port(model, player) && avail >= theme.space[2] + 600.0f;
  const float card_w = side ? (avail - theme.space[2]) / 2.0f : avail;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  korvane::imgui_compat::begin_card("pc", 0);
  ImGui::PopStyleColor();
  char id[16];
  std::snprintf(id, sizeof id, "player%d", player);
  // The player number is part of the id, so the card height remembered from the last frame is kept
  // apart for each player.
  begin_bordered_card(id, card_w);
  ImGui::PushID(player);
  char caption[64];
  // In netplay the local first player may sit in another seat, so the caption shows the seat
  // number, counted from one: seat 2 reads as player 3.
  if (player == 0 && model->avail_netplay != 0) {
    std::snprintf(caption, sizeof caption, "%s %d / %s", T("PLAYER"), netplay_seat(model) + 1, T("NETPLAY"));
  } else {
    std::snprintf(caption, sizeof caption, "%s %d", T("PLAYER"), player + 1);
  }
  eyebrow_tracked(caption);
  draw_fitted(pad_picture(model, player), 120, 78, true);
  gap(6);
  if (model->avail_pad_modes == 1 && model->pad_modes_per_player == 1) draw_pad_modes(model, theme, player);
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##src", T(launcher_model_player_src_label(model, player)))) {
    draw_source_selectables(model, player);
    ImGui::EndCombo();
  }
  gap(4);
  const float half = (ImGui::GetContentRegionAvail().x - theme.space[1]) / 2.0f;
  if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(model, player);
  ImGui::SameLine(0, theme.space[1]);
  connection_status(model, theme, player);
  if (has_pak_port(model, player)) {
    gap(6);
    pak_kind_picker(model, player, ImGui::GetContentRegionAvail().x);
  }
  ImGui::PopID();
  end_bordered_card();
  if (pak_on(model, player)) {
    if (side) {
      // Puts the pak card beside the player card, which is the last item drawn; without enough
      // room it goes below, after a gap.
      ImGui::SameLine(0, theme.space[2]);
    } else {
      gap(theme.space[2]);
    }
    draw_pak_card(model, theme, player, card_w);
  }
  korvane::imgui_compat::end_card();
}

// Draws the full settings page of one player as a stack of cards. Source, profile buttons and
// deadzone come first, and then the sections that the model's availability flags and the player's
// source call for.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme) {
  const int p = clamp_player(model->config_player);
  // A gamepad can be set by GUID while its name is still empty. The names are then fetched before
  // the combo and the rename popup use them.
  if (is_profile(model, "psx") && model->settings.source[p] == 2 && model->settings.guid[p][0] != '\0' &&
      model->pad_name[p][0] == '\0') {
    launcher_binds_hydrate_psx_pad_names(model);
  }
  begin_bordered_card("cfg_src", 0);
  char title[64];
  std::snprintf(title, sizeof title, "%s %d", T("CONTROLLER - PLAYER"), p + 1);
  colored(theme.link, title);
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T("Input source"));
  ImGui::SameLine(0, theme.space[2]);
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", T(launcher_model_player_src_label(model, p)))) {
    draw_source_selectables(model, p);
    ImGui::EndCombo();
  }
  profile_buttons(model, p);
  // The message stays for 2.5 seconds after a successful press on the N64 save button.
  if (is_profile(model, "n64") && ImGui::GetTime() - s_n64_saved_at < 2.5) {
    colored(theme.link, T("Input Profile Saved!"));
  }
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T("Deadzone"));
  ImGui::SameLine(0, theme.space[2]);
  ImGui::SetNextItemWidth(240);
  int dz = model->settings.deadzone[p];
  // The range normally ends at 50, but a stored value above that widens it to 100, so that
  // AlwaysClamp doesn't pull a stored 70 down. Once the value is 50 or less, the next frame goes
  // back to the short range.
  if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp)) {
    launcher_model_set_deadzone(model, p, dz);
  }
  end_bordered_card();

  if (has_pak_port(model, p)) {
    begin_bordered_card("cfg_pak", 0);
    eyebrow_tracked(T("CONTROLLER PAK"));
    pak_kind_picker(model, p, ImGui::GetContentRegionAvail().x);
    if (pak_on(model, p)) {
      gap(8);
      pak_body_transfer(model, theme, p);
    }
    end_bordered_card();
  }
  // The mouse settings belong to keyboard players (source 1), and the motion settings to the first
  // player, whose pad gyro_pad looks up.
  if (model->avail_mouse != 0 && model->settings.source[p] == 1) mouse_section(model, theme);
  if (p == 0 && model->avail_gyro != 0) motion_section(model, theme);
  // Hiding the bindings ends the page here, so the light gun card and the assist bindings are left
  // out as well.
  if (model->hide_bindings != 0) return;
  draw_binding_sections(model, theme, p);
  if (model->avail_zapper != 0) zapper_section(model, theme);
  draw_assist_bindings(model, theme);
}

void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme) {
  draw_controller_config_view(model, *theme);
}
