/*
 * Draws the shared ImGui widgets of the launcher's panels: translated and coloured text, a
 * bordered card, a check or cross mark and a table row. A card's two halves work through a key
 * stack. The begin half pushes the card's key, and the end half pops it and stores the measured
 * height for the next frame's begin. Calls must therefore pair up and nest properly.
 */
#include "launcher/window/panel_common.h"

#include "launcher/launcher_services.h"

namespace launcher_panels {

const char* T(const char* text) { return launcher_i18n_text(text); }

void colored(const LauncherColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void colored_wrapped(const LauncherColor& c, const char* text) {
  ImGui::PushTextWrapPos(0.0f);
  colored(c, text);
  ImGui::PopTextWrapPos();
}

namespace {
ImVector<ImGuiID>& card_stack() {
  static ImVector<ImGuiID> keys;
  return keys;
}
}  // namespace

bool begin_bordered_card(const char* id, float width, bool fill) {
  const ImGuiID key = ImGui::GetID(id);
  // A card without a stored height starts 1 pixel high, because BeginChild reads 0 as "take the
  // space left".
  float height = fill ? 0.0f : ImGui::GetStateStorage()->GetFloat(key, 1.0f);
  card_stack().push_back(key);
  return ImGui::BeginChild(id, ImVec2(width, height), true, ImGuiWindowFlags_NoScrollbar);
}

void end_bordered_card() {
  const ImGuiID key = card_stack().back();
  card_stack().pop_back();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The cursor stands one item spacing below the last row, so that is taken off and the bottom
  // padding added. It has to be read before EndChild.
  const float height = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
  ImGui::EndChild();
  // After EndChild the parent's storage is current again, the same one the begin half reads.
  ImGui::GetStateStorage()->SetFloat(key, height > 1.0f ? height : 1.0f);
}

}  // namespace launcher_panels

void state_mark(bool ok, const LauncherTheme& theme) {
  const float b = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float x = p.x;
  const float m = p.y + b * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = launcher_panels::u32(ok ? theme.ok : theme.warn);
  if (ok) {
    const ImVec2 pts[3] = {ImVec2(x + 0.16f * b, m), ImVec2(x + 0.40f * b, m + 0.26f * b),
                           ImVec2(x + 0.84f * b, m - 0.26f * b)};
    dl->AddPolyline(pts, 3, col, 0, 2.0f);
  } else {
    dl->AddLine(ImVec2(x + 0.22f * b, m - 0.24f * b), ImVec2(x + 0.78f * b, m + 0.24f * b), col, 2.0f);
    dl->AddLine(ImVec2(x + 0.78f * b, m - 0.24f * b), ImVec2(x + 0.22f * b, m + 0.24f * b), col, 2.0f);
  }
  // Draw-list shapes don't move the layout, so this reserves their square.
  ImGui::Dummy(ImVec2(b, b));
}

void kv_row(const char* key, const char* value, const LauncherTheme& theme, bool mark, bool ok) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  launcher_panels::colored(theme.dim, launcher_panels::T(key));
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value != nullptr ? value : "");
  if (ImGui::TableGetColumnCount() > 2) {
    ImGui::TableSetColumnIndex(2);
    if (mark) state_mark(ok, theme);
  }
}
