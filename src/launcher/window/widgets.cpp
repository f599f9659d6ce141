/*
 * Draws the launcher's own button, caption and backdrop straight into ImGui draw lists, and
 * shortens text from the left to fit a width. Colours come from the theme g_th points to, or a
 * fallback while it is null, and are packed by one helper that can scale their alpha. The button
 * and caption draw at the cursor and also submit an ImGui item, because draw-list calls alone take
 * no room in the layout. The backdrop takes its rectangle from the caller and uses the lists
 * behind and in front of all windows. All of it needs a running ImGui frame.
 */
#include "launcher/window/widgets.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"

namespace {

// GetColorU32 also multiplies in the current style alpha, so colours made between BeginDisabled
// and EndDisabled come out faded.
ImU32 col(const LauncherColor& c, float alpha_scale = 1.0f) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

const LauncherTheme& theme() {
  static const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  return g_th != nullptr ? *g_th : fallback;
}

constexpr const char kEllipsis[] = "\xE2\x80\xA6";

}  // namespace

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow) {
  const LauncherTheme& t = theme();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);
  const float r = t.radius;
  // Has to come before the first col call as well as the button, since it both blocks the click
  // and dims the drawing that follows.
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  const float d = hovered ? 0.16f : 0.1f;
  // Glow, largest rectangle first: k = 1 reaches 12 pixels out at a sixth of d, k = 6 reaches 2
  // pixels at full d. The layers overlap, so the glow strengthens towards the edge.
  for (int k = 1; k <= 6; ++k) {
    const float off = 14.0f - 2.0f * static_cast<float>(k);
    dl->AddRectFilled(ImVec2(p0.x - off, p0.y - off), ImVec2(p1.x + off, p1.y + off),
                      col(t.accent, d * static_cast<float>(k) / 6.0f), r + off);
  }
  dl->AddRectFilled(p0, p1, col(t.accent_dark), r);
  dl->PushClipRect(p0, p1, true);
  dl->AddRectFilledMultiColor(p0, p1, col(t.accent), col(t.accent), col(t.accent_dark), col(t.accent_dark));
  dl->PopClipRect();
  dl->AddRect(p0, p1, col(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
  if (focused) {
    dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), col(t.focus), r + 2.0f, 0, t.focus_ring);
  }
  const char* text = label != nullptr ? label : "";
  const ImVec2 ts = ImGui::CalcTextSize(text);
  // The arrow adds 21 pixels, 11 of triangle and 10 of gap, and is centred together with the text.
  // A 100-pixel label makes a 121-pixel block starting 60.5 left of centre.
  const float block = arrow ? ts.x + 21.0f : ts.x;
  const float cx = (p0.x + p1.x) * 0.5f;
  const float cy = (p0.y + p1.y) * 0.5f;
  float x = cx - block * 0.5f;
  if (arrow) {
    dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11.0f, cy), col(t.on_accent));
    x += 21.0f;
  }
  dl->AddText(ImVec2(x, cy - ImGui::GetTextLineHeight() * 0.5f), col(t.on_accent), text);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// Letter spacing is done by drawing one byte at a time, so the caption has to be ASCII. A null
// caption draws just the bar.
void eyebrow_tracked(const char* caption) {
  const LauncherTheme& t = theme();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float b = ImGui::GetTextLineHeight();
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * b), ImVec2(p.x + 3.0f, p.y + 0.9f * b), col(t.link), 1.5f);
  float x = p.x + 10.0f;
  const char* text = caption != nullptr ? caption : "";
  for (const char* c = text; *c != '\0'; ++c) {
    const char glyph[2] = {*c, '\0'};
    dl->AddText(ImVec2(x, p.y), col(t.link), glyph);
    x += ImGui::CalcTextSize(glyph).x + 2.2f;
  }
  // Reserves the drawn width, which includes the 10 pixels for bar and gap and the spacing after
  // the last letter.
  ImGui::Dummy(ImVec2(x - p.x, b));
  ImGui::Spacing();
}

// Drops ever more from the front until "…" plus the rest fits, so the first fit is the longest
// tail. If no tail fits, the result is "…" alone. `out` must not overlap `text`, as the result is
// printed straight from it; a null `out` or zero size writes nothing.
char* elide_left(const char* text, float width, char* out, size_t size) {
  if (out == nullptr || size == 0) return out;
  const char* src = text != nullptr ? text : "";
  const size_t n = std::strlen(src);
  const char* result = kEllipsis;
  char candidate[320];
  if (ImGui::CalcTextSize(src).x <= width) {
    result = src;
  } else if (n >= 2) {
    // Only tails that start a UTF-8 sequence: never half a character.
    for (size_t drop = 1; drop < n; ++drop) {
      if ((static_cast<unsigned char>(src[drop]) & 0xC0u) == 0x80u) continue;
      std::snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, src + drop);
      if (ImGui::CalcTextSize(candidate).x <= width) {
        result = candidate;
        break;
      }
    }
  }
  std::snprintf(out, size, "%s", result);
  return out;
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  const LauncherTheme& t = theme();
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const float x = pos.x;
  const float y = pos.y;
  const float w = size.x;
  const float h = size.y;
  // The backdrop runs from bg at the top to bg_end at 42% of the height and back to bg: at 1000
  // pixels tall the turn is at 420.
  const float mid = y + 0.42f * h;
  bg->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + w, mid), col(t.bg), col(t.bg), col(t.bg_end), col(t.bg_end));
  bg->AddRectFilledMultiColor(ImVec2(x, mid), ImVec2(x + w, y + h), col(t.bg_end), col(t.bg_end), col(t.bg),
                              col(t.bg));
  bg->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + w, y + 90.0f), col(t.accent, 0.1f), col(t.accent, 0.1f),
                              col(t.accent, 0.0f), col(t.accent, 0.0f));
  if (t.scanlines != 0) {
    // Scanlines go on the foreground list so that they cover the windows too: one pixel in every
    // three rows.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    for (float ly = y; ly < y + h; ly += 3.0f) {
      fg->AddRectFilled(ImVec2(x, ly), ImVec2(x + w, ly + 1.0f), col(t.shadow));
    }
  }
}
