// Small drawing pieces of the netplay pages: country flags, mode cards and
// read-only fields whose text can be selected and copied.
#include <cstdio>
#include <cstring>

#include "launcher/imgui_compat.h"
#include "launcher/netplay/launcher_emoji.h"
#include "launcher/netplay/launcher_netplay.h"

namespace {
// Draws reusable pieces in immediate mode: each call submits its items at the current cursor and
// keeps no state between frames. Colours come from the caller's theme, through two small
// converters to the forms ImGui takes. Where the cursor ends up matters to callers: the flag stays
// on its line so that a name can follow, while the card moves below itself.
ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const LauncherColor& c) { return ImGui::GetColorU32(v4(c)); }
}  // namespace

// A code that does not start with two ASCII letters draws nothing and leaves the cursor alone, so
// the text after it starts where the flag would have been.
void np_draw_country_flag(const LauncherTheme& theme, const char* code) {
  if (code == nullptr || code[0] == '\0' || code[1] == '\0') return;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  const char a = upper(code[0]), b = upper(code[1]);
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
  const char* backend = ostrik_emoji_backend_name();
  if (ostrik_emoji_flags_has(a, b) || (ostrik_emoji_backend_available() && std::strcmp(backend, "directwrite") != 0)) {
    char pair[9];
    const char letters[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
      // 'A' maps to U+1F1E6 and the other letters follow in order, each taking four UTF-8 bytes.
      // 'U' is 20 further on, U+1F1FA, and gives F0 9F 87 BA.
      const unsigned cp = 0x1F1E6u + static_cast<unsigned>(letters[i] - 'A');
      pair[i * 4 + 0] = static_cast<char>(0xF0 | (cp >> 18));
      pair[i * 4 + 1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      pair[i * 4 + 2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      pair[i * 4 + 3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    pair[8] = '\0';
    char shown[32];
    emoji_display(pair, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    ImGui::TextColored(v4(theme.dim), "[%c%c]", a, b);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* text, float width,
                  bool selected, bool enabled) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + width, p0.y + 150.0f);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, 150.0f));
  // Asked while the button is still the last item. A disabled item does not report hover, so a
  // disabled card does not light up under the mouse.
  const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  if (!enabled) ImGui::EndDisabled();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p0, p1, u32(lit ? theme.panel2 : theme.panel), 10.0f);
  if (lit) {
    dl->AddRect(p0, p1, u32(selected ? theme.accent : theme.focus), 10.0f, 0, 2.0f);
  } else {
    dl->AddRect(p0, p1, u32(theme.border), 10.0f, 0, 1.0f);
  }
  const float pad = 24.0f;
  dl->AddText(ImVec2(p0.x + pad, p0.y + 18.0f), u32(selected ? theme.link : theme.text), title);
  // Wraps at the card width less 24 on both sides.
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p0.x + pad, p0.y + 50.0f),
              u32(enabled ? theme.dim : theme.border), text, nullptr, width - 48.0f);
  ImGui::SetCursorScreenPos(ImVec2(p0.x, p1.y + 14.0f));
  // ImGui grows a window's content by submitted items, not by cursor moves, so an empty item
  // claims the space.
  ImGui::Dummy(ImVec2(0, 0));
  return clicked && enabled;
}

void np_copyable_readonly_input(const char* id, const char* text, float width, const LauncherTheme& theme) {
  char buf[512];
  // InputText wants a writable buffer even when read-only. The copy is made afresh on each draw
  // and cuts the text at 511 bytes.
  std::snprintf(buf, sizeof buf, "%s", text != nullptr ? text : "");
  ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.dim));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, v4(theme.frame));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, v4(theme.frame));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, v4(theme.frame));
  ImGui::SetNextItemWidth(width);
  ImGui::InputText(id, buf, sizeof buf, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

void np_text_wrapped(const LauncherColor& colour, float wrap, const char* text) {
  // ImGui takes a window position here, not a width, so the cursor's x is added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}
