// The Controller view's bindings: the generic grid with Auto Map All and
// Reset, the PlayStation tables with primary and alternate keys, and the
// assist shortcuts. A click starts a capture the frame loop completes.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/controls/launcher_controls.h"
#include "launcher/input/launcher_input.h"
#include "launcher/input/launcher_pad_info.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/layout.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/panels.h"

using namespace launcher_panels;

namespace {

// Position of the next button Auto Map will capture, -1 when idle. Together with the player it
// belongs to it outlives the frame, and the run stands still while another player's grid is drawn.
int s_automap_i = -1;
int s_automap_player = -1;
// Starts far enough in the past that the "saved" notice, shown for 2.5 seconds, does not appear
// when ImGui's clock is still near 0.
double s_psx_saved_at = -10.0;

bool is_profile(const LauncherModel* model, const char* id) {
  return model->profile != nullptr && model->profile->id != nullptr && std::strcmp(model->profile->id, id) == 0;
}

// Checks the index against the profile's table, so callers may pass a capture index without
// testing it first.
const char* button_name(const LauncherModel* model, int i) {
  const LauncherSystemProfile* prof = model->profile;
  if (prof == nullptr || prof->buttons == nullptr || i < 0 || i >= prof->button_count) return "?";
  return prof->buttons[i].name;
}

const char* scancode_text(int code) {
  if (code <= 0) return "(unbound)";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name != nullptr && name[0] != '\0' ? name : "(unbound)";
}

const char* or_unbound(const char* text) { return text != nullptr && text[0] != '\0' ? text : "(unbound)"; }

// The label caches hold "(unbound)" for a key that is not set.
bool key_bound(const char* text) {
  return text != nullptr && text[0] != '\0' && std::strcmp(text, "(unbound)") != 0;
}

// A button waiting for its input: accent colour and a placeholder.
bool bind_button(const char* text, bool waiting, float width, const LauncherTheme& theme, const char* placeholder) {
  // The flag is passed by value, so the push and the pop stay paired even though the caller may
  // start a capture on the click.
  if (waiting) ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.accent));
  const bool clicked = ImGui::Button(waiting ? T(placeholder) : text, ImVec2(width, 0));
  if (waiting) ImGui::PopStyleColor();
  return clicked;
}

// The player's pad by its instance id, -1 when none is chosen. The pad index
// is the instance id plus one (0: none): SDL's first pad has the id 0.
int64_t player_pad_id(const LauncherModel* model, int p) {
  if (model->settings.pad_index[p] > 0) return model->settings.pad_index[p] - 1;
  // Without a pad index, an id of 0 cannot be told from an unset one, so it counts as no pad.
  if (model->pad_instance_id[p] != 0) return model->pad_instance_id[p];
  return -1;
}

// No pad counts as at rest, otherwise Auto Map would wait for a release that cannot come.
bool pad_at_rest(const LauncherModel* model, int p) {
  const int64_t id = player_pad_id(model, p);
  return id < 0 || launcher_input_gamepad_at_rest(static_cast<uint32_t>(id)) != 0;
}

// Assist rows use the same capture_index as buttons. Without the capture_assist test, capturing
// assist row 2 would also light up button 2 in the grid. pad_capture_of keeps the same rule.
bool key_capture_of(const LauncherModel* model, int button) {
  return model->capture_active != 0 && model->capture_pad == 0 && model->capture_assist == 0 &&
         model->capture_index == button;
}
bool pad_capture_of(const LauncherModel* model, int button) {
  return model->capture_active != 0 && model->capture_pad != 0 && model->capture_assist == 0 &&
         model->capture_index == button;
}

// Measures the names in the current font, so the label column fits translated or longer names.
float widest_name(const LauncherModel* model, int n) {
  float w = 0.0f;
  for (int i = 0; i < n; ++i) w = std::max(w, ImGui::CalcTextSize(button_name(model, i)).x);
  return w;
}

// Draws one cell per button for every profile except PSX, then moves Auto Map on by at most one
// step a frame. The cells only start captures; bind_capture.cpp stores the input, and the new
// label is read from the model in a later frame.
void generic_grid(LauncherModel* model, const LauncherTheme& theme, int p) {
  const LauncherSystemProfile* prof = model->profile;
  // Bindings kept in the settings have one key per button. Otherwise the profile decides, with at
  // least one slot.
  const int K = model->binds_in_settings != 0 ? 1 : std::max(1, prof != nullptr ? prof->key_slots : 1);
  // Has to come before the cells, as they read their texts from the label caches.
  launcher_binds_refresh(model);
  const bool keyboard_only = (prof == nullptr || prof->pad_binding == 0) && model->binds_in_settings == 0;
  const bool pad_grid = !keyboard_only && model->settings.source[p] == 2;
  char title[64];
  // The translated text itself is the format, so a translation must keep the %d.
  std::snprintf(title, sizeof title, T(keyboard_only ? "KEYBOARD BINDINGS - PLAYER %d" : "INPUT BINDINGS - PLAYER %d"),
                p + 1);
  colored(theme.link, title);
  const int N = launcher_model_active_button_count(model, p);
  const GridShape shape = bind_grid_shape(model, N, ImGui::GetContentRegionAvail().x, K, widest_name(model, N));
  // ImGui fills the table row by row, but the layout is stored column by column. With 2 columns of
  // 5 rows, cell 3 is column 1, row 1, and takes entry 1 * 5 + 1 = 6.
  auto button_at = [&](int i) {
    if (!shape.layout) return i;
    const int col = i % shape.columns;
    const int row = i / shape.columns;
    return prof->bind_grid[col * prof->bind_grid_rows + row];
  };
  // The layout's stored order (column by column) drives auto map.
  auto automap_button = [&](int i) { return shape.layout ? prof->bind_grid[i] : i; };

  if (ImGui::BeginTable("binds", shape.columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < shape.columns; ++c) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, shape.column_w);
    for (int i = 0; i < N; ++i) {
      ImGui::TableNextColumn();
      const int b = button_at(i);
      ImGui::PushID(b);
      const char* name = button_name(model, b);
      ImGui::AlignTextToFramePadding();
      colored(theme.dim, name);
      // Fills the label up to label_w so that the buttons line up: a name 50 wide in a label of 90
      // is followed by a gap of 40, and the gap never falls below 6.
      ImGui::SameLine(0, std::max(6.0f, shape.label_w - ImGui::CalcTextSize(name).x));
      if (K >= 2) {
        // Stops at two slots whatever the profile asks for, since there is only a primary and an
        // alternate label cache.
        for (int slot = 0; slot < K && slot < 2; ++slot) {
          if (slot > 0) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const bool waiting = key_capture_of(model, b) && model->capture_alt_slot == slot;
          const char* text = slot == 0 ? model->key_label_cache[p][b] : model->alt_key_label_cache[p][b];
          if (bind_button(or_unbound(text), waiting, 118, theme, "[ press a key... ]")) {
            launcher_model_begin_capture_slot(model, b, slot);
          }
          ImGui::PopID();
        }
      } else if (pad_grid) {
        ImGui::PushID("pad");
        char text[96];
        // Settings hold numeric pad codes that must be turned into text here, while the other
        // store already has its labels in the cache.
        if (model->binds_in_settings != 0) {
          settings_pad_label(model->settings.pad_binds[p][b], text, sizeof text);
        } else {
          std::snprintf(text, sizeof text, "%s", or_unbound(model->pad_label_cache[p][b]));
        }
        if (bind_button(text, pad_capture_of(model, b), 160, theme, "[ press a button... ]")) {
          launcher_model_begin_pad_capture(model, b);
        }
        ImGui::PopID();
      } else {
        const char* text = model->binds_in_settings != 0 ? scancode_text(model->settings.key_binds[p][b])
                                                         : or_unbound(model->key_label_cache[p][b]);
        if (bind_button(text, key_capture_of(model, b), 160, theme, "[ press a key... ]")) {
          launcher_model_begin_capture(model, b);
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  const bool running = s_automap_i >= 0 && s_automap_player == p;
  // Position and running flag are taken before the step below, so the status line describes the
  // frame as it began.
  const int shown_i = s_automap_i;
  if (running) {
    // The same Escape ends the open capture in key_down. The run has to stop here as well, or it
    // would start the next capture at once.
    if (korvane::imgui_compat::escape_pressed()) {
      s_automap_i = s_automap_player = -1;
    } else if (model->capture_active == 0 && (!pad_grid || pad_at_rest(model, p))) {
      // Reached only with no capture open and, for a pad, with the pad at rest. The run ends after
      // the last button has been dealt with, not when its capture starts.
      if (s_automap_i >= N) {
        s_automap_i = s_automap_player = -1;
      } else {
        const int b = automap_button(s_automap_i);
        if (pad_grid) {
          launcher_model_begin_pad_capture(model, b);
        } else {
          launcher_model_begin_capture(model, b);
        }
        // Moves on as the capture starts, so the value also counts the captures begun: it is 1
        // while the first button waits. Backspace closes a capture as well, so a cleared button
        // does not hold up the run.
        ++s_automap_i;
      }
    }
  }
  // Tested again instead of using the earlier flag, because the step above may just have ended the
  // run.
  if (s_automap_i >= 0 && s_automap_player == p) {
    if (ImGui::Button(T("Cancel Auto Map"))) s_automap_i = s_automap_player = -1;
  } else if (ImGui::Button(T("Auto Map All"))) {
    s_automap_i = 0;
    s_automap_player = p;
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) {
    // The model's call counts players from 0, the binds' call from 1.
    if (model->binds_in_settings != 0) {
      launcher_model_reset_player_bindings(model, p);
    } else {
      launcher_binds_reset_player(model, p + 1);
    }
  }
  if (running) {
    // Shown between two captures while the last button is still held down, the time in which the
    // step above does not go on.
    if (pad_grid && player_pad_id(model, p) >= 0 && model->capture_active == 0 && !pad_at_rest(model, p)) {
      colored(theme.warn, T("Auto Map - release the controller to continue"));
    } else {
      // The stored position is already one ahead of the button being captured: at 3 the line names
      // the third entry, automap_button(2). At 0, before the first capture, the first entry is
      // named.
      const int named = shown_i == 0 || shown_i > N ? automap_button(0) : automap_button(shown_i - 1);
      char line[160];
      std::snprintf(line, sizeof line, T("Auto Map %d/%d - press %s%s"), shown_i, N, button_name(model, named),
                    pad_grid ? T(" on the controller") : "");
      colored(theme.accent, line);
    }
  } else if (model->capture_active != 0) {
    colored(theme.warn, T("Listening... (Esc cancels, Backspace unbinds)"));
  }
}

// Display order of the 24 PSX bindings, three columns of eight one after the other. Both tables
// read it as c * 8 + r, so column 1, row 2 is entry 10, which is binding 7. Each number from 0 to
// 23 must stand here exactly once, or a binding would have no cell and another would have two with
// the same id.
constexpr int kPsxOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

const char* psx_name(const LauncherModel* model, int b) { return b >= 0 && b < 24 ? button_name(model, b) : "?"; }

// Under either PSX table: Map All, Reset, and Save Profile at the right edge
// with its "saved" notice.
void psx_footer(LauncherModel* model, const LauncherTheme& theme, int p, bool pad) {
  if (ImGui::Button(T("Map All Bindings"))) {
    launcher_model_begin_map_all(model);
    // If the pad is not at rest when the capture starts, map_all_pad makes the prompts ask for a
    // release first.
    if (pad && model->capture_active != 0 && !pad_at_rest(model, p)) model->map_all_pad = 1;
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(model, p + 1);
  // Places the next button by its distance from the window's left edge: 120, its own width, before
  // the right end of the content.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
  // Saves the kind of profile whose table is shown, gamepad or keyboard, and starts the time of
  // the notice below.
  if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
    (pad ? launcher_binds_save_psx_gamepad : launcher_binds_save_psx_keyboard)(model, p + 1);
    s_psx_saved_at = ImGui::GetTime();
  }
  if (ImGui::GetTime() - s_psx_saved_at < 2.5) colored(theme.link, T("Input Profile Saved!"));
}

void psx_pad_table(LauncherModel* model, const LauncherTheme& theme, int p, float L) {
  char title[64];
  std::snprintf(title, sizeof title, T("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
  colored(theme.link, title);
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // Room for the label, a button 140 wide and a gap of 16: a label width of 90 gives a column of
    // 246.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, L + 140 + 16);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 3; ++c) {
        ImGui::TableNextColumn();
        const int b = kPsxOrder[c * 8 + r];
        ImGui::PushID(b);
        ImGui::AlignTextToFramePadding();
        colored(theme.dim, psx_name(model, b));
        ImGui::SameLine(L);
        const bool waiting = pad_capture_of(model, b);
        if (bind_button(or_unbound(model->pad_label_cache[p][b]), waiting, 140, theme,
                        model->map_all_pad != 0 ? "[ release button... ]" : "[ press a button... ]")) {
          // A click on a single button leaves Map All. With the flag still set, the finished
          // capture would go on to another button instead of ending.
          model->map_all_active = 0;
          model->map_all_pad = 0;
          launcher_model_begin_pad_capture(model, b);
          if (model->capture_active != 0 && !pad_at_rest(model, p)) model->map_all_pad = 1;
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  psx_footer(model, theme, p, true);
  if (model->capture_active != 0 && model->capture_pad != 0 && model->capture_assist == 0) {
    const char* suffix = model->map_all_active != 0 ? " \xE2\x80\x94 Map All" : "";
    char line[192];
    // The release prompt has one placeholder and the other prompt two, the button's name and the
    // suffix. Translations must keep their number and order.
    if (model->map_all_pad != 0) {
      std::snprintf(line, sizeof line, T("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
    } else {
      std::snprintf(line, sizeof line, T("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                    psx_name(model, model->capture_index), suffix);
    }
    colored(theme.warn, line);
  }
}

// How often a key text stands among the player's primary and alternate keys.
int key_uses(const LauncherModel* model, int p, const char* text) {
  if (!key_bound(text)) return 0;
  int n = 0;
  for (int b = 0; b < 24; ++b) {
    if (std::strcmp(model->key_label_cache[p][b], text) == 0) ++n;
    if (std::strcmp(model->alt_key_label_cache[p][b], text) == 0) ++n;
  }
  return n;
}

// Draws two buttons for each binding, slot 0 for the primary key and slot 1 for the alternate. A
// left click starts a capture for that slot, a right click clears it directly.
void psx_key_table(LauncherModel* model, const LauncherTheme& theme, int p, float L) {
  char title[64];
  std::snprintf(title, sizeof title, T("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
  colored(theme.link, title);
  ImGui::SameLine();
  colored(theme.dim, T("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // Label, two buttons of 112, the 6 between them and a gap of 16: a label width of 90 gives a
    // column of 336.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, L + 224 + 6 + 16);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 3; ++c) {
        ImGui::TableNextColumn();
        const int b = kPsxOrder[c * 8 + r];
        ImGui::PushID(b);
        ImGui::AlignTextToFramePadding();
        colored(theme.dim, psx_name(model, b));
        ImGui::SameLine(L);
        for (int slot = 0; slot < 2; ++slot) {
          if (slot > 0) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const char* text = slot == 0 ? model->key_label_cache[p][b] : model->alt_key_label_cache[p][b];
          const bool bound = key_bound(text);
          const bool waiting = key_capture_of(model, b) && model->capture_alt_slot == slot;
          const bool dup = bound && key_uses(model, p, text) >= 2;
          // Counts the colours pushed, so that exactly as many are popped after the button. A
          // waiting button gets no text colour, as bind_button already marks it.
          int colours = 0;
          if (dup && !waiting) {
            ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.warn));
            ++colours;
          } else if (slot == 1 && !bound && !waiting) {
            ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.dim));
            ++colours;
          }
          const char* shown = bound ? text : slot == 1 ? "-" : "(unbound)";
          if (bind_button(shown, waiting, 112, theme, "[ press... ]")) {
            // Must go before the capture starts, for the same reason as in the pad table: one
            // click binds one slot.
            model->map_all_active = 0;
            launcher_model_begin_capture_slot(model, b, slot);
          }
          ImGui::PopStyleColor(colours);
          // The hover test refers to the item drawn last, so this has to stay behind the button
          // and before any other item. A right click is ignored while a capture is open, and code
          // 0 clears the slot.
          if (bound && model->capture_active == 0 && ImGui::IsItemHovered() && ImGui::IsMouseReleased(1)) {
            launcher_binds_set_button_slot(model, p + 1, b, slot, 0);
          }
          if (!waiting && ImGui::IsItemHovered()) {
            const char* which = T(slot == 0 ? "Primary" : "Alternate");
            // Lists the other places that hold the same key text, each as its name with
            // "(Primary)" or "(Alternate)". Only the slot under the mouse is skipped, so the same
            // button's other slot is named as well.
            if (dup) {
              std::string others;
              for (int o = 0; o < 24; ++o) {
                for (int os = 0; os < 2; ++os) {
                  if (o == b && os == slot) continue;
                  const char* t = os == 0 ? model->key_label_cache[p][o] : model->alt_key_label_cache[p][o];
                  if (std::strcmp(t, text) != 0) continue;
                  if (!others.empty()) others += ", ";
                  others += std::string(psx_name(model, o)) + " (" + T(os == 0 ? "Primary" : "Alternate") + ")";
                }
              }
              // Keeps the list to 159 bytes so that a key bound in many places does not fill the
              // screen.
              if (others.size() > 159) others.resize(159);
              ImGui::SetTooltip(T("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                  "right-click to clear"),
                                which, shown, others.c_str());
            } else {
              ImGui::SetTooltip(T("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                                shown);
            }
          }
          ImGui::PopID();
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  psx_footer(model, theme, p, false);
  if (model->capture_active != 0 && model->capture_pad == 0 && model->capture_assist == 0) {
    char line[192];
    std::snprintf(line, sizeof line, T("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                  T(model->capture_alt_slot == 1 ? "an alternate key / mouse button" : "a key"),
                  psx_name(model, model->capture_index), model->map_all_active != 0 ? " \xE2\x80\x94 Map All" : "");
    colored(theme.warn, line);
  }
}

// Refreshes the labels once and works out the label width for either table. The widest name plus
// 20 is used, but at least 90: a widest name of 62 gives 90, one of 85 gives 105.
void psx_tables(LauncherModel* model, const LauncherTheme& theme, int p) {
  launcher_binds_refresh(model);
  float L = 0.0f;
  for (int b = 0; b < 24; ++b) L = std::max(L, ImGui::CalcTextSize(psx_name(model, b)).x);
  L = std::max(90.0f, L + 20.0f);
  // The pad table needs a gamepad source and a known GUID. With the source set but no GUID the
  // keyboard table is shown.
  if (model->settings.source[p] == 2 && model->settings.guid[p][0] != '\0') {
    psx_pad_table(model, theme, p, L);
  } else {
    psx_key_table(model, theme, p, L);
  }
}

// Searches the window's own pad list, by instance id or by GUID. A connected pad does not count
// unless player 1's source is the gamepad.
bool player1_pad_connected(const LauncherModel* model) {
  if (model->settings.source[0] != 2) return false;
  int count = 0;
  const LauncherPadInfo* pads = launcher_window_pads(&count);
  for (int i = 0; i < count; ++i) {
    if (model->pad_instance_id[0] != 0 && static_cast<int32_t>(pads[i].instance_id) == model->pad_instance_id[0]) {
      return true;
    }
    if (model->settings.guid[0][0] != '\0' && std::strcmp(pads[i].guid, model->settings.guid[0]) == 0) return true;
  }
  return false;
}

}  // namespace

// Works out the grid's sizes from its arguments alone, without drawing. A widest name of 60 gives
// a label of 80 and, with one slot, a column of 80 + 160 + 16 = 256, so a width of 900 holds three
// columns. Two slots need 338, which leaves two.
launcher_panels::GridShape launcher_panels::bind_grid_shape(const LauncherModel* model, int buttons, float avail,
                                                            int slots, float widest) {
  GridShape g{};
  g.label_w = std::max(70.0f, widest + 20.0f);
  const float cell = slots >= 2 ? g.label_w + 118 + 6 + 118 : g.label_w + 160;
  g.column_w = cell + 16;
  const LauncherSystemProfile* prof = model != nullptr ? model->profile : nullptr;
  // The profile's layout is used only if it has exactly one place per button. With a different
  // count, button_at would read past the layout or leave buttons out.
  if (prof != nullptr && prof->bind_grid != nullptr && prof->bind_grid_columns > 0 && prof->bind_grid_rows > 0 &&
      prof->bind_grid_columns * prof->bind_grid_rows == buttons) {
    g.columns = prof->bind_grid_columns;
    g.layout = true;
  } else {
    // Keeps one column even when the width is too small for it, as a table needs at least one, and
    // stops at four on wide windows.
    g.columns = std::clamp(static_cast<int>(avail / g.column_w), 1, 4);
    g.layout = false;
  }
  return g;
}

// Replaces some of SDL's names with the PlayStation ones, so "leftshoulder" reads "l1". A button
// SDL has no name for becomes "button".
const char* settings_pad_button_label(int button) {
  const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  if (name == nullptr || name[0] == '\0') return "button";
  if (std::strcmp(name, "back") == 0) return "select";
  if (std::strcmp(name, "leftstick") == 0) return "l3";
  if (std::strcmp(name, "rightstick") == 0) return "r3";
  if (std::strcmp(name, "leftshoulder") == 0) return "l1";
  if (std::strcmp(name, "rightshoulder") == 0) return "r1";
  return name;
}

// Turns a stored pad code into text, the reverse of what assist_pad builds. The range tells the
// kind: 1 to 99 a button, 100 to 999 an axis direction, from 1000 a chord. Anything else, 0 and
// negative codes included, reads as unbound.
void settings_pad_label(int code, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  // Button codes are one above SDL's number, which keeps 0 free for unbound: code 10 is button 9
  // and reads "l1".
  if (code >= 1 && code <= 99) {
    std::snprintf(out, size, "%s", settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    // Code 109 gives (109 - 100) / 2 = 4, the left trigger, and being odd it ends in a plus:
    // "lefttrigger+".
    const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>((code - 100) / 2));
    std::snprintf(out, size, "%s%c", axis != nullptr && axis[0] != '\0' ? axis : "axis", (code % 2) != 0 ? '+' : '-');
  } else if (code >= 1000) {
    std::string joined;
    // The rest is a mask with one bit per button. Code 2536 leaves 1536, bits 9 and 10, and reads
    // "l1 + r1". Code 1000 leaves no bit and reads as unbound.
    const unsigned bits = static_cast<unsigned>(code - 1000);
    for (int n = 0; n < 31; ++n) {
      if ((bits & (1u << n)) == 0) continue;
      if (!joined.empty()) joined += " + ";
      joined += settings_pad_button_label(n);
    }
    if (joined.empty()) joined = "(unbound)";
    // Keeps a long chord to 95 bytes, which with the closing zero fits the 96-byte buffers of the
    // callers here.
    if (joined.size() > 95) joined.resize(95);
    std::snprintf(out, size, "%s", joined.c_str());
  } else {
    std::snprintf(out, size, "%s", "(unbound)");
  }
}

void draw_binding_sections(LauncherModel* model, const LauncherTheme& theme, int p) {
  begin_bordered_card("cfg_binds", 0);
  if (is_profile(model, "psx")) {
    psx_tables(model, theme, p);
  } else {
    generic_grid(model, theme, p);
  }
  end_bordered_card();
}

void draw_assist_bindings(LauncherModel* model, const LauncherTheme& theme) {
  // Returns before the card is opened, so a host without shortcuts shows no empty frame and the
  // begin and end calls stay paired.
  if (model->assist_count < 1 || model->assist_names == nullptr) return;
  begin_bordered_card("cfg_assist_binds", 0);
  const bool assist = model->avail_assist != 0;
  colored(theme.link, T(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  colored(theme.dim, T(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  const bool psx = is_profile(model, "psx");
  const bool pad_column = !psx || player1_pad_connected(model);
  const int cols = pad_column ? 3 : 2;
  bool single = false;
  if (ImGui::BeginTable("controller_assist_binds", cols, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    // Draws eight shortcuts at most, the same limit as in draw_assist_tools.
    const int count = std::min(model->assist_count, 8);
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(model->assist_names[i] != nullptr ? model->assist_names[i] : "");
      ImGui::TableSetColumnIndex(1);
      ImGui::PushID("key");
      const bool key_wait = model->capture_active != 0 && model->capture_assist != 0 && model->capture_pad == 0 &&
                            model->capture_index == i;
      ImGui::SetNextItemWidth(-1);
      // A width of -1 stretches the button to the right edge of its column, whose size follows the
      // window here.
      if (bind_button(scancode_text(model->settings.assist_keys[i]), key_wait, -1, theme, "[ key... ]")) {
        launcher_model_begin_assist_capture(model, i, 0);
      }
      ImGui::PopID();
      if (pad_column) {
        ImGui::TableSetColumnIndex(2);
        ImGui::PushID("pad");
        const int code = model->settings.assist_pads[i];
        char label[96];
        settings_pad_label(code, label, sizeof label);
        if (psx && code >= 1 && code <= 999) {
          single = true;
          char with[112];
          std::snprintf(with, sizeof with, "select + %s", label);
          // Goes through a second buffer because snprintf must not read from the buffer it is
          // writing to.
          std::snprintf(label, sizeof label, "%s", with);
        }
        const bool pad_wait = model->capture_active != 0 && model->capture_assist != 0 && model->capture_pad != 0 &&
                              model->capture_index == i;
        if (bind_button(label, pad_wait, -1, theme, "[ button... ]")) launcher_model_begin_assist_capture(model, i, 1);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // The hint needs a visible controller column and at least one single-button shortcut in it. A
  // table of chords alone has nothing to explain.
  if (pad_column && psx && single) {
    colored_wrapped(theme.dim, T("Single-button shortcuts fire with Select held; capture two buttons together for a "
                                 "chord without Select."));
  } else if (!pad_column) {
    colored_wrapped(theme.dim, T(model->settings.source[0] == 2
                                     ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                     : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  }
  if (model->capture_active != 0 && model->capture_assist != 0) {
    colored(theme.warn, T("Listening... (Esc cancels, Backspace unbinds)"));
  }
  end_bordered_card();
}
