// Small pieces the launcher's panels share: colours by theme role, gaps,
// unformatted coloured text, the bordered card sized to its contents, the
// check/cross mark and the key/value row.
#pragma once

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"

namespace launcher_panels {

const char* T(const char* text);
inline ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline ImU32 u32(const LauncherColor& c) { return ImGui::GetColorU32(v4(c)); }
inline void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }
void colored(const LauncherColor& c, const char* text);
void colored_wrapped(const LauncherColor& c, const char* text);

// A bordered child sized to its contents in height (its contents' height in
// the frame before), or to the space left when `fill` is set.
bool begin_bordered_card(const char* id, float width, bool fill = false);
void end_bordered_card();

}  // namespace launcher_panels

void state_mark(bool ok, const LauncherTheme& theme);
void kv_row(const char* key, const char* value, const LauncherTheme& theme, bool mark, bool ok);
