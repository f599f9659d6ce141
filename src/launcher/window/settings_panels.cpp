// The Settings view's cards and the Dashboard's extra cards: each reads the
// model every frame and changes it through the model's operations.
#include "launcher/window/settings_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/controls/launcher_controls.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/layout.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/widgets.h"

using namespace launcher_panels;

namespace {

// Draws the cards for the player name, saves, transfer paks, video, audio, input, BIOS, solar
// sensor and hotkeys. The avail_ functions answer whether a card has something to show, and the
// panel_ functions draw it from the model. Most changes go back through launcher_model_ calls or
// picker callbacks, while the player name is edited in place in the settings. The open flags and
// buffers of the two solar text fields live at file level, so they last between frames. The shared
// flags g_save_fill_h and g_settings_two_col choose between cards that take the remaining height
// and cards made by the bordered-card helpers.
char named_bios_picker_title[160];
// Each solar text field has its own flag and buffer, so the postal code and the country can be
// open for editing at the same time.
bool s_zip_editing = false;
char s_zip_buf[16];
bool s_cc_editing = false;
char s_cc_buf[8];

// Gives "" when there is no profile or id, so callers can pass the result straight to strcmp.
const char* profile_id(const LauncherModel* model) {
  return model->profile != nullptr && model->profile->id != nullptr ? model->profile->id : "";
}

// The path must not be null, since strrchr reads it at once. A path without a separator comes back
// whole.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* cut = slash > back ? slash : back;
  return cut != nullptr ? cut + 1 : path;
}

// A label row: the label, then the control placed so that W ends at the edge.
void label_row(const LauncherTheme& theme, const char* label, float w) {
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, label);
  ImGui::SameLine();
  // The gap never falls below the theme step, so in a narrow card the control runs past the edge
  // instead of covering its label.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space[2], ImGui::GetContentRegionAvail().x - w));
}

// Speaks for the last item submitted, so it must be called straight after that item. It also
// answers for disabled items.
void tooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
      launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(320);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// Draws one slot as two nested children: the outer one sets the width, the bordered one inside
// holds the picture, state, block squares and buttons. With fill both take the remaining height.
// The fill argument also picks the matching end calls, so the two branches at the top and bottom
// must stay in step.
void draw_memcard(LauncherModel* model, const LauncherTheme& theme, int i, float width, bool fill) {
  char id[16];
  std::snprintf(id, sizeof id, "mcc%d", i);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (fill) {
    ImGui::BeginChild(id, ImVec2(width, ImGui::GetContentRegionAvail().y), false);
  } else {
    korvane::imgui_compat::begin_card(id, width);
  }
  // The clear background is meant for the outer child only, so it is popped before the bordered
  // one opens.
  ImGui::PopStyleColor();
  std::snprintf(id, sizeof id, "mcp%d", i);
  if (fill) {
    ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  } else {
    begin_bordered_card(id, 0);
  }
  // Every slot uses the same labels, such as "Enabled" and "Browse"; the slot number keeps their
  // ImGui ids apart.
  ImGui::PushID(i);
  const float avail_w = ImGui::GetContentRegionAvail().x;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // In fill mode the picture height aims at a picture half the card's width, keeps 110 free for
  // what lies below, and stays within 92 to 200. With 272 by 300 available, 0.5 * 272 * 1.108 is
  // about 151, less than 190, so 151 is used. With a height of 180 only 70 would remain, so 92
  // applies.
  const float b = fill ? std::clamp(std::min(0.5f * avail_w * 1.1081082f, avail_h - 110.0f), 92.0f, 200.0f) : 108.0f;
  const LauncherTexture& tex = launcher_window_textures().memcard;
  const ImVec2 top = ImGui::GetCursorPos();
  // Without a texture an empty box of this shape holds the place, so the column to the right does
  // not shift.
  float pic_w = 0.902439f * b;
  if (tex.id != 0 && tex.width > 0 && tex.height > 0) {
    pic_w = b * static_cast<float>(tex.width) / static_cast<float>(tex.height);
    ImGui::Image(korvane::imgui_compat::texture_id(tex.id), ImVec2(pic_w, b));
  } else {
    ImGui::Dummy(ImVec2(pic_w, b));
  }
  // The texts beside the picture are placed by hand, so the position under the picture is kept
  // here and restored before the squares.
  const ImVec2 below = ImGui::GetCursorPos();
  const bool enabled = model->settings.memcard_enabled[i] != 0;
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14, top.y));
  // The checkbox works on a copy. The model changes only through the toggle call, made in the
  // frame the box is clicked.
  bool on = enabled;
  if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(model, i);
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14, top.y + ImGui::GetFrameHeight() + 10));
  const char* path = model->settings.memcard_path[i];
  char title[40];
  if (path[0] != '\0') {
    std::snprintf(title, sizeof title, "%s", base_name(path));
  } else {
    std::snprintf(title, sizeof title, "%s %d", T("Memory Card"), i + 1);
  }
  colored(enabled ? theme.accent : theme.dim, title);
  ImGui::SetCursorPos(
      ImVec2(top.x + pic_w + 14, top.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
  const uint16_t mask = launcher_model_memcard_blocks_used(model, i);
  int used = 0;
  // Only the low 15 bits count, one for each block: a mask of 0x0007 shows "3 / 15".
  for (int k = 0; k < 15; ++k) used += (mask >> k) & 1;
  char count[16];
  std::snprintf(count, sizeof count, "%d / 15", used);
  colored(theme.dim, count);
  ImGui::SetCursorPos(ImVec2(below.x, below.y + 14));
  // Fades the squares and both buttons of a disabled card, which still take clicks. Multiplying by
  // the current alpha keeps a fade already set outside.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  // Fifteen squares have fourteen gaps of 4 between them, which is the 56. A width of 272 gives
  // (272 - 56) / 15 = 14.4 for each square; wide cards stop at 18.
  const float L = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int k = 0; k < 15; ++k) {
    const ImVec2 a(p.x + static_cast<float>(k) * (L + 4), p.y);
    const ImVec2 c(a.x + L, a.y + L);
    dl->AddRectFilled(a, c, ImGui::GetColorU32(v4(((mask >> k) & 1) != 0 ? theme.accent : theme.frame)), 3);
    dl->AddRect(a, c, ImGui::GetColorU32(v4(theme.border)), 3, 0, 1);
  }
  // Draw-list shapes take no room in the layout, so this reserves the strip they cover.
  ImGui::Dummy(ImVec2(15 * (L + 4), L));
  // In fill mode the spare height goes above the buttons, less their own height of 32, which
  // pushes them to the bottom.
  gap(fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f) : 16.0f);
  const float bw = (ImGui::GetContentRegionAvail().x - theme.space[1]) / 2.0f;
  if (ImGui::Button(T("Browse"), ImVec2(bw, 32))) {
    ui_pick_file(model, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                 [model, i](const char* chosen) {
                   // A null choice leaves the slot's card as it is. The callback keeps the model
                   // pointer and the slot, so the model must outlive the pick.
                   if (chosen != nullptr) launcher_model_set_memcard_path(model, i, chosen);
                 });
  }
  ImGui::SameLine(0, theme.space[1]);
  if (ImGui::Button(T("New"), ImVec2(bw, 32))) {
    PickRequest r;
    r.kind = PICK_SAVE;
    r.title = "Create new memory card";
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_description = "PS1 memory card (.mcd)";
    r.on_done = [model, i](const char* chosen) {
      if (chosen != nullptr) launcher_model_new_memcard(model, i, chosen);
    };
    ui_pick(model, std::move(r));
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  if (fill) {
    ImGui::EndChild();
    ImGui::EndChild();
  } else {
    end_bordered_card();
    korvane::imgui_compat::end_card();
  }
}

// Shared row for the solar text fields, with two states. Closed, it shows the stored text or
// empty_text and an Edit button. Open, it shows the input, and Enter or Save hands the buffer to
// commit while Cancel only closes. The caller owns the flag and the buffer, and both must persist
// between frames.
void solar_edit(const LauncherTheme& theme, const char* label, bool* editing, char* buf, size_t size,
                const char* field, float min_w, const char* save, const char* cancel, const char* edit,
                const char* stored, const char* empty_text, void (*commit)(LauncherModel*, const char*),
                LauncherModel* model) {
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T(label));
  ImGui::SameLine(0, theme.space[2]);
  if (*editing) {
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * theme.space[1]));
    // With this flag the call returns true only on Enter, but the buffer follows the typing
    // anyway, so Save has the current text too.
    const bool enter = ImGui::InputText(field, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
    // The Save button is skipped in the frame that Enter commits, so one frame cannot commit
    // twice.
    if (enter) {
      commit(model, buf);
      *editing = false;
    } else {
      ImGui::SameLine(0, theme.space[1]);
      if (ImGui::Button(T(save), ImVec2(78, 28))) {
        commit(model, buf);
        *editing = false;
      }
    }
    ImGui::SameLine(0, theme.space[1]);
    if (ImGui::Button(T(cancel), ImVec2(78, 28))) *editing = false;
    return;
  }
  if (stored[0] != '\0') {
    ImGui::TextUnformatted(stored);
  } else {
    colored(theme.dim, empty_text);
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
  if (ImGui::Button(T(edit), ImVec2(78, 28))) {
    // Reloads the stored text on each opening, so what an earlier Cancel left in the buffer is
    // dropped. Text longer than the buffer is cut.
    std::snprintf(buf, size, "%s", stored);
    *editing = true;
  }
}

}  // namespace

int avail_identity(const LauncherModel* m) { return m->avail_identity_name != 0 ? 1 : 0; }

// Kind 2, which panel_save_draw shows as memory cards, always has a card. Kind 1 needs a save file
// as well, and other kinds have none.
int avail_save(const LauncherModel* m) {
  if (m->profile == nullptr) return 0;
  return m->profile->save_kind == 2 || (m->profile->save_kind == 1 && m->avail_save_file != 0) ? 1 : 0;
}

// One port with its pak enabled is enough; with none enabled, panel_tpak_draw would have nothing
// to draw.
int avail_tpak(const LauncherModel* m) {
  if (m->avail_transfer_pak == 0) return 0;
  const int ports = launcher_model_pak_ports(m);
  for (int j = 0; j < ports; ++j) {
    if (launcher_model_tpak_enabled(m, j) != 0) return 1;
  }
  return 0;
}

// Tests the same three conditions as the rows of panel_input_draw. A row added there needs its
// condition here too, or it stays out of this answer when it is the only one available.
int avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) != 0 || launcher_model_multitap_analog_available(m) != 0 ||
                 launcher_model_virtual_stylus_available(m) != 0
             ? 1
             : 0;
}

int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) != 0 ? 1 : 0; }
int avail_solar(const LauncherModel* m) { return m->avail_solar != 0 ? 1 : 0; }

int launcher_panels::memcard_slots(const LauncherModel* model) {
  const int n = model->profile != nullptr ? model->profile->memcard_slots : 0;
  // A missing profile or a count other than 1 or 2 is treated as two slots.
  return n == 1 || n == 2 ? n : 2;
}

// n cards need n widths and n - 1 gaps, so adding one gap to the available width lets a plain
// division count them. With gap 16 and width 300, 620 gives 636 / 316, so two columns, while 610
// gives 626 / 316, so one. The result is at least 1 and at most the slot count.
int launcher_panels::memcard_columns(float avail, float medium, float card_w, int slots) {
  const int c = static_cast<int>(std::floor((avail + medium) / (medium + card_w)));
  return std::clamp(c, 1, std::max(1, slots));
}

uint32_t launcher_panels::shown_hotkey_mask(const LauncherModel* model) {
  // Without a profile bits 0 to 10 are shown. The solar sensor adds bits 11 to 13 and the launcher
  // hotkey adds bit 16, whatever the profile's mask says.
  uint32_t mask = model->profile != nullptr ? model->profile->hotkey_mask : 2047u;
  if (model->avail_solar != 0) mask |= 0x3800u;
  if (model->avail_launcher_hotkey != 0) mask |= 1u << 16;
  return mask;
}

void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  begin_bordered_card("identity", 0);
  eyebrow_tracked(T("ONLINE"));
  const float W = ImGui::GetContentRegionAvail().x;
  ImGui::TextUnformatted(T("Player name"));
  ImGui::SetNextItemWidth(W);
  // Writes straight into the settings buffer as the user types, so there is no commit step; the
  // buffer's size limits the length.
  ImGui::InputTextWithHint("##identity_name", T("console default"), model->settings.identity_name,
                           sizeof model->settings.identity_name);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", "The name other players see online (the console nickname). Leave empty for the default.");
  }
  if (model->identity_note != nullptr && model->identity_note[0] != '\0') {
    gap(4);
    colored_wrapped(theme.dim, model->identity_note);
  }
  end_bordered_card();
}

void panel_save_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  if (model->profile == nullptr || model->profile->save_kind != 2) {
    begin_bordered_card("save", 0);
    eyebrow_tracked(T("SAVES"));
    draw_save_row(model, theme);
    end_bordered_card();
    return;
  }
  const int slots = memcard_slots(model);
  // Filling needs both the request in g_save_fill_h and more than 180 of height. The flag is
  // cleared after the cards are drawn, so it has to be set again before each draw that should
  // fill.
  const bool fill = ImGui::GetContentRegionAvail().y > 180.0f && g_save_fill_h;
  g_save_fill_h = fill;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float M = theme.space[2];
  // Cards are 300 wide unless the area itself is narrower; then a single column shrinks to the
  // area.
  const float card_w = avail < 300.0f && memcard_columns(avail, M, 300, slots) == 1 ? avail : 300.0f;
  const int cols = memcard_columns(avail, M, card_w, slots);
  for (int i = 0; i < slots; ++i) {
    // The first card of a row starts a new line, with a gap above it except in the top row; the
    // others continue the line.
    if (i % cols != 0) {
      ImGui::SameLine(0, M);
    } else if (i > 0) {
      gap(M);
    }
    draw_memcard(model, theme, i, card_w, fill);
  }
  g_save_fill_h = false;
}

void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  int ports[4];
  int n = 0;
  // The cap matches the size of the ports array, so the loop cannot write past it.
  const int limit = std::min(launcher_model_pak_ports(model), 4);
  for (int j = 0; j < limit; ++j) {
    if (launcher_model_tpak_enabled(model, j) != 0) ports[n++] = j;
  }
  if (n == 0) return;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float M = theme.space[2];
  // Counts how many cards at least 300 wide fit, then shares the whole width among them. With 900
  // available, a gap of 16 and three paks, 916 / 316 gives two columns, each (900 - 16) / 2 = 442
  // wide.
  const int c = std::clamp(static_cast<int>(std::floor((avail + M) / (300 + M))), 1, n);
  float w = (avail - static_cast<float>(c - 1) * M) / static_cast<float>(c);
  if (w < 1) w = avail;
  // k is the place in the grid and ports[k] the real port, so a port without a pak leaves no hole.
  for (int k = 0; k < n; ++k) {
    if (k % c != 0) {
      ImGui::SameLine(0, M);
    } else if (k > 0) {
      gap(M);
    }
    draw_pak_card(model, theme, ports[k], w);
  }
}

namespace {
bool audio_grows(const LauncherModel* m) {
  return m->avail_spu_hq != 0 || m->language_count > 0 || (m->audio_devices != nullptr && m->audio_device_count > 0);
}

// A card that does not grow takes the remaining space of its column in the two-column layout;
// otherwise the bordered-card helper is used. end_av_card repeats the same test, so both calls
// need the same grows value and an unchanged g_settings_two_col.
void begin_av_card(const char* id, bool grows) {
  if (grows || !g_settings_two_col) {
    begin_bordered_card(id, 0);
  } else {
    ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  }
}
void end_av_card(bool grows) {
  if (grows || !g_settings_two_col) {
    end_bordered_card();
  } else {
    ImGui::EndChild();
  }
}
}  // namespace

void panel_video_draw(LauncherModel* model, const LauncherTheme* theme) {
  // Read once before drawing, because the controls may change the model and the begin and end
  // calls must still agree.
  const bool grows = video_card_grows(model);
  begin_av_card("disp", grows);
  draw_display_controls(model, *theme);
  end_av_card(grows);
}

void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme) {
  const bool grows = audio_grows(model);
  begin_av_card("audio", grows);
  draw_audio_controls(model, *theme);
  end_av_card(grows);
}

void panel_input_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  begin_bordered_card("input", 0);
  eyebrow_tracked(T("INPUT"));
  bool above = false;
  struct Row {
    int (*available)(const LauncherModel*);
    int (*enabled)(const LauncherModel*);
    void (*toggle)(LauncherModel*);
    const char* label;
    const char* tip;
  };
  // Each row pairs a label with the model calls that test, read and flip its option, so a new
  // option needs only an entry here. A null tip means no tooltip.
  const Row rows[3] = {
      {launcher_model_multitap_available, launcher_model_multitap_enabled, launcher_model_toggle_multitap,
       "Multitap",
       "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. Netplay "
       "lobbies with 3 or more players always use multitap."},
      {launcher_model_multitap_analog_available, launcher_model_multitap_analog_enabled,
       launcher_model_toggle_multitap_analog, "Multitap analog (hack)",
       "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
       "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."},
      {launcher_model_virtual_stylus_available, launcher_model_virtual_stylus_enabled,
       launcher_model_toggle_virtual_stylus, "Virtual Stylus", nullptr},
  };
  for (const Row& r : rows) {
    if (r.available(model) == 0) continue;
    // Spacing goes only between rows actually shown, so an unavailable first row leaves no blank
    // at the top.
    if (above) gap(theme.space[1]);
    above = true;
    const bool was = r.enabled(model) != 0;
    bool on = was;
    ImGui::Checkbox(r.label, &on);
    if (on != was) r.toggle(model);
    if (r.tip != nullptr) tooltip(r.tip);
  }
  end_bordered_card();
}

// Has two forms. When bios_required names a file, the card asks for that one and reports its
// state. Otherwise it offers a free choice, with texts and buttons that depend on the profile id.
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  begin_bordered_card("system", 0);
  eyebrow_tracked(T("SYSTEM"));
  const char* path = model->settings.bios_path;
  // Taken once, so the rows below agree with each other for this frame even if a click changes the
  // path.
  const bool has_path = path[0] != '\0';
  const float s = theme.space[1];
  const float M = theme.space[2];
  char cut[192];
  if (model->bios_required != nullptr) {
    ImGui::AlignTextToFramePadding();
    colored(theme.dim, T("BIOS"));
    ImGui::SameLine(0, M);
    // A chosen path wins over an automatically found file, and "Not selected" is left for when
    // there is neither.
    const char* value = has_path ? path : model->bios_ok != 0 ? T("Found automatically") : T("Not selected");
    colored(has_path ? theme.text : theme.dim,
            elide_left(value, std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - s), cut, sizeof cut));
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 120));
    if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) {
      // The title is built in file-level storage, so the pointer handed to the picker stays valid
      // after this function returns.
      std::snprintf(named_bios_picker_title, sizeof named_bios_picker_title, "Select %s", model->bios_required);
      request_bios_picker(model, named_bios_picker_title, false);
    }
    // A BIOS can be in place while the latest pick was refused, so both flags decide the colour.
    const bool good = model->bios_ok != 0 && model->bios_rejected == 0;
    char status[256];
    if (model->bios_message[0] != '\0') {
      std::snprintf(status, sizeof status, "%s", model->bios_message);
    } else {
      std::snprintf(status, sizeof status, "%s %s", model->bios_required,
                    model->bios_ok != 0 ? "OK" : T("required"));
    }
    colored_wrapped(good ? theme.ok : theme.warn, status);
    if (has_path) {
      // An empty path is how the choice is cleared; the button appears only while there is one.
      if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(model, "");
      if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                          model->bios_required);
      }
    }
  } else {
    const bool gba = std::strcmp(profile_id(model), "gba") == 0;
    const bool psx = std::strcmp(profile_id(model), "psx") == 0;
    ImGui::AlignTextToFramePadding();
    colored(theme.dim, T("BIOS"));
    ImGui::SameLine(0, M);
    const char* value = has_path ? path : gba ? T("Retail GBA BIOS required") : "OpenBIOS";
    colored(has_path ? theme.text : theme.dim,
            elide_left(value, std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - s), cut, sizeof cut));
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 96));
    if (ImGui::Button(T("Browse"), ImVec2(96, 34))) {
      request_bios_picker(model, gba ? "Select Game Boy Dudediz BIOS (gba_bios.bin)" : "Select BIOS file", false);
    }
    // The psx profile keeps its button in view and disables it when no path is set. Other profiles
    // get Clear only when there is a path to clear.
    if (has_path || psx) {
      // The label's width plus the gap lines the button up under the value rather than under the
      // label.
      const float indent = ImGui::CalcTextSize(T("BIOS")).x + M;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
      if (psx) {
        ImGui::BeginDisabled(!has_path);
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(model, "");
        ImGui::EndDisabled();
        // Hover is accepted on the disabled button too, so the tooltip can say why it cannot be
        // pressed.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
          ImGui::SetTooltip("%s", has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
        }
        if (model->cb_pgo_optimize != nullptr) {
          gap(14);
          colored_wrapped(theme.dim, "Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                     "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently.");
          gap(8);
          // A size label of "--" counts as no usable disc, even when a path is set.
          const bool usable = model->rom_selected == 1 && model->rom_path[0] != '\0' &&
                              std::strcmp(model->rom_size_label, "--") != 0;
          const bool enabled = usable && model->job_running == 0;
          ImGui::BeginDisabled(!enabled);
          if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(model);
          ImGui::EndDisabled();
          if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // A running job is named before a missing disc, so when both hold the tooltip mentions
            // the job.
            ImGui::SetTooltip("%s", enabled                   ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 "
                                                                "rebuild with PGO. Uses existing generated C (no setup "
                                                                "wizard)."
                                    : model->job_running != 0 ? "A build job is already running."
                                                              : "Select a disc image first.");
          }
        }
      } else {
        if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(model, "");
        if (ImGui::IsItemHovered()) {
          ImGui::SetTooltip("%s", gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                        "launch."
                                      : "Stop using this BIOS and go back to the one included with this build.");
        }
      }
    }
    // The model's verdict on the chosen file; a refused pick keeps the old
    // path and says why.
    if (model->bios_message[0] != '\0' && (model->bios_rejected != 0 || (has_path && model->bios_ok == 0))) {
      colored_wrapped(theme.warn, model->bios_message);
    } else if (has_path && model->bios_ok != 0) {
      colored_wrapped(theme.ok, model->bios_message[0] != '\0' ? model->bios_message : T("BIOS verified"));
    }
  }
  end_bordered_card();
  ImGui::PopStyleVar();
}

void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  begin_bordered_card("solar", 0);
  eyebrow_tracked(T("SOLAR SENSOR"));
  const float s = theme.space[1];
  const OstrikLauncherCSettings& st = model->settings;
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T("Light source"));
  ImGui::SameLine();
  // Leaves room for two buttons of 96 and the gap between them.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space[2], ImGui::GetContentRegionAvail().x - 192 - s));
  // Read once, so the buttons and the rows below show the same source for the whole frame, even if
  // one of the buttons is pressed.
  const bool manual = st.solar_source_manual != 0;
  if (ImGui::Button(manual ? "Live" : "Live \xE2\x9C\x93", ImVec2(96, 28))) launcher_model_set_solar_source(model, 0);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Read the current sunlight where you are.");
  ImGui::SameLine(0, s);
  if (ImGui::Button(manual ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_model_set_solar_source(model, 1);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Hold a chosen level. Makes no network request.");
  gap(4);
  if (manual) {
    label_row(theme, T("Level"), 200);
    ImGui::SetNextItemWidth(200);
    int level = st.solar_manual_step;
    // The slider moves a local copy and returns true only on a change, so the setter is not called
    // every frame. The clamp flag also holds typed values to 0 to 8.
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8", ImGuiSliderFlags_AlwaysClamp)) {
      launcher_model_set_solar_manual_step(model, level);
    }
  } else {
    solar_edit(theme, "Postal code", &s_zip_editing, s_zip_buf, sizeof s_zip_buf, "##solarzip", 80, "Save", "Cancel",
               "Edit", st.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", launcher_model_set_solar_zip, model);
    gap(4);
    // The part from ## on is not displayed but counts in the id, which keeps these buttons apart
    // from the postal code's when both rows show the same words.
    solar_edit(theme, "Country", &s_cc_editing, s_cc_buf, sizeof s_cc_buf, "##solarcc", 60, "Save##cc", "Cancel##cc",
               "Edit##cc", st.solar_country, "us", launcher_model_set_solar_country, model);
    gap(4);
    label_row(theme, T("Full sun"), 200);
    ImGui::SetNextItemWidth(200);
    // A stored value of zero or less shows as 900, and nothing is written until the slider moves.
    int full = st.solar_full_sun > 0 ? st.solar_full_sun : 900;
    if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2", ImGuiSliderFlags_AlwaysClamp)) {
      launcher_model_set_solar_full_sun(model, full);
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", "Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    }
  }
  end_bordered_card();
}

void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  begin_bordered_card("hotkeys", 0);
  eyebrow_tracked(T("HOTKEYS"));
  const uint32_t mask = shown_hotkey_mask(model);
  // A first pass finds the widest visible name, so that the buttons line up in the second.
  float L = 0.0f;
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
    if ((mask >> i) & 1u) L = std::max(L, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
  }
  // One column for each 280 of width, from one to three: 700 gives 2.5, so two.
  const int cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
  if (ImGui::BeginTable("hk", cols)) {
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
      if (((mask >> i) & 1u) == 0) continue;
      ImGui::TableNextColumn();
      // Several rows can read "(unbound)", so the hotkey's index keeps the button ids apart.
      ImGui::PushID(i);
      const char* name = T(launcher_hotkey_name(i));
      ImGui::AlignTextToFramePadding();
      colored(theme.dim, name);
      // The spacing makes up for the name's own width. With the widest at 120, a name of 80 gets
      // 56, so each button starts 136 after its name begins.
      ImGui::SameLine(0, L + 16 - ImGui::CalcTextSize(name).x);
      // Held in a local because the click below starts a capture; testing the model again
      // afterwards could pop a colour that was never pushed.
      const bool waiting = model->hotkey_capture_active != 0 && model->hotkey_capture_index == i;
      if (waiting) ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.accent));
      const char* label = waiting                                  ? T("[ press... ]")
                          : model->hotkey_label_cache[i][0] != '\0' ? model->hotkey_label_cache[i]
                                                                    : T("(unbound)");
      if (ImGui::Button(label, ImVec2(130, 0))) launcher_model_begin_hk_capture(model, i);
      if (waiting) ImGui::PopStyleColor();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  end_bordered_card();
}
