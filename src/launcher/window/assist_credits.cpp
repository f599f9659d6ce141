// The Assist Tools view (the host's assist switch, fast-forward speed and
// shortcut bindings) and the Credits view.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/controls/launcher_controls.h"
#include "launcher/input/launcher_input.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/assist_view.h"
#include "launcher/window/layout.h"
#include "launcher/window/panels.h"
#include "launcher/window/widgets.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// Copies the theme colour into ImGui's own colour type, channel by channel.
ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A missing profile or a profile without an id counts as not PSX, so callers need no null check of
// their own.
bool psx(const LauncherModel* m) {
  return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, "psx") == 0;
}

// Player 1's pad is connected: by its instance id, or by its identifier.
bool player_one_pad_connected(const LauncherModel* m) {
  // The GUID may be an empty string. It is then left out of the comparison below, and only the
  // instance id can match.
  const char* guid = m->settings.guid[0];
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    // SDL numbers its first pad 0, so an instance id alone cannot say that a pad was chosen. The
    // pad index must be above 0 as well, and a negative id never matches.
    if (SDL_JoystickGetDeviceInstanceID(i) == m->pad_instance_id[0] && m->pad_instance_id[0] >= 0 &&
        m->settings.pad_index[0] > 0) {
      return true;
    }
    // Finds a pad whose instance id has changed, since SDL gives a new id at each connection while
    // the GUID stays the same. Two pads of the same model can share a GUID, so either one counts
    // as connected.
    if (guid[0] != '\0') {
      char text[40];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), text, sizeof text);
      if (std::strcmp(text, guid) == 0) return true;
    }
  }
  return false;
}

}  // namespace

// Source 2 is the gamepad. For PSX both tests must hold: a connected pad does not bring the column
// back while player 1 is set to another input.
bool assist_controller_column(const LauncherModel* m) {
  if (!psx(m)) return true;
  return m->settings.source[0] == 2 && player_one_pad_connected(m);
}

// Draws the whole page from the model each frame. The checkbox and the slider write straight to
// the settings, while a click on a binding only starts a capture, whose result shows up in a later
// frame. Without a theme it returns before the card is opened, so begin_card and end_card stay
// paired.
void draw_assist_tools(LauncherModel* m) {
  if (g_th == nullptr) return;
  const LauncherTheme& theme = *g_th;
  korvane::imgui_compat::begin_card("assist_tools_page", 0);
  eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
  // ImGui needs a bool, while the setting is an int. It is written back only on a click, as 0 or
  // 1.
  bool on = m->settings.assist_tools != 0;
  if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->settings.assist_tools = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushTextWrapPos(0.0f);
  // The host's note goes through "%s" so that a percent sign in it is not read as a format. A null
  // or empty note gives way to the general text.
  ImGui::TextDisabled("%s", m->assist_note != nullptr && m->assist_note[0] != '\0'
                                ? m->assist_note
                                : T("This optional host mode enables game-specific convenience features. The game "
                                    "window should disclose when it is active."));
  ImGui::PopTextWrapPos();
  // An empty range, such as 0 to 0, means there is no speed to choose, so the heading and the
  // slider are both left out.
  if (m->assist_value_min < m->assist_value_max) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextColored(v4(theme.link), "%s", T("FAST-FORWARD SPEED"));
    ImGui::TextDisabled("%s", T("Target emulation speed while Fast-forward is held or latched."));
    ImGui::SetNextItemWidth(360);
    ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.assist_value, m->assist_value_min,
                     m->assist_value_max, "%dx");
  }
  if (m->binds_in_settings != 0) {
    ImGui::Dummy(ImVec2(0, 8));
    // At most eight rows are drawn: with an assist_count of 12 the last four names are not shown.
    const int count = m->assist_count > 8 ? 8 : m->assist_count;
    if (count >= 1 && m->assist_names != nullptr) {
      const bool assist = m->avail_assist != 0;
      ImGui::TextColored(v4(theme.link), "%s", T(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
      ImGui::TextDisabled("%s", T(assist ? "Global controls; they only operate while Assist Tools is enabled."
                                         : "Press a controller button or chord."));
      // Taken once for the header, the rows and the hint below, so the number of columns set up
      // and filled is the same throughout the table.
      const bool pads = assist_controller_column(m);
      if (ImGui::BeginTable("assist_binds", pads ? 3 : 2,
                            ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
        if (pads) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int row = 0; row < count; ++row) {
          // Several buttons can carry the same text, such as "(unbound)". The row number together
          // with "key" or "pad" keeps their ImGui ids apart.
          ImGui::PushID(row);
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(m->assist_names[row] != nullptr ? m->assist_names[row] : "");
          ImGui::TableNextColumn();
          // Marks the row being captured. capture_pad then decides which of its two cells shows
          // the prompt, while the other one keeps its binding text.
          const bool capturing = m->capture_active != 0 && m->capture_assist != 0 && m->capture_index == row;
          char key[96];
          if (capturing && m->capture_pad == 0) {
            std::snprintf(key, sizeof key, "%s", T("[ press a key... ]"));
          } else {
            const int code = m->settings.assist_keys[row];
            // Code 0 means no key. SDL returns an empty name for a scancode it cannot name, and
            // that is shown as unbound too.
            const char* name = code > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
            std::snprintf(key, sizeof key, "%s", name != nullptr && name[0] != '\0' ? name : T("(unbound)"));
          }
          ImGui::PushID("key");
          if (ImGui::Button(key, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, row, 0);
          ImGui::PopID();
          if (pads) {
            ImGui::TableNextColumn();
            char pad[128];
            if (capturing && m->capture_pad != 0) {
              std::snprintf(pad, sizeof pad, "%s", T("[ press a button... ]"));
            } else {
              char label[96];
              const int code = m->settings.assist_pads[row];
              settings_pad_label(code, label, sizeof label);
              // Codes 1 to 999 are single buttons or axis directions, which on PSX work with
              // Select held. Code 1 is SDL button 0 and reads "select + a". Chords start at 1000
              // and are shown without the prefix.
              if (psx(m) && code >= 1 && code <= 999) {
                std::snprintf(pad, sizeof pad, T("select + %s"), label);
              } else {
                std::snprintf(pad, sizeof pad, "%s", label);
              }
            }
            ImGui::PushID("pad");
            if (ImGui::Button(pad, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, row, 1);
            ImGui::PopID();
          }
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
      ImGui::PushTextWrapPos(0.0f);
      if (pads && psx(m)) {
        // Looks for at least one single-button shortcut, as the hint about holding Select has no
        // use when all rows are chords or unbound.
        bool single = false;
        for (int row = 0; row < count; ++row) {
          single = single || (m->settings.assist_pads[row] >= 1 && m->settings.assist_pads[row] <= 999);
        }
        if (single) {
          ImGui::TextDisabled("%s", T("Single-button shortcuts fire with Select held; capture two buttons together "
                                      "for a chord without Select."));
        }
      } else if (!pads) {
        // The column is hidden only on PSX and for one of two reasons. With source 2 already set,
        // the pad must be the missing part; otherwise the source is.
        ImGui::TextDisabled("%s", T(m->settings.source[0] == 2
                                        ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                        : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
      }
      ImGui::PopTextWrapPos();
    }
    if (ImGui::Button(T(m->avail_assist != 0 ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
      launcher_model_reset_assist_bindings(m);
    }
    if (m->capture_active != 0 && m->capture_assist != 0) {
      ImGui::TextColored(v4(theme.warn), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
    }
  }
  korvane::imgui_compat::end_card();
}

void draw_credits(LauncherModel* m) {
  korvane::imgui_compat::begin_card("credits_page", 0);
  eyebrow_tracked(T("CREDITS"));
  ImGui::PushTextWrapPos(0.0f);
  // TextUnformatted takes the credits as they are, so percent signs need no escaping and long
  // texts are not cut by a format buffer.
  ImGui::TextUnformatted(m->credits_text != nullptr && m->credits_text[0] != '\0'
                             ? m->credits_text
                             : T("Credits have not been supplied for this title."));
  ImGui::PopTextWrapPos();
  korvane::imgui_compat::end_card();
}
