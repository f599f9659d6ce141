// Drawing routines shared by the launcher pages: the call-to-action button,
// the letter-spaced caption, the left-eliding cutter and the backdrop.
#pragma once

#include <cstddef>

#include "launcher/imgui_compat.h"

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow);
void eyebrow_tracked(const char* caption);
char* elide_left(const char* text, float width, char* out, size_t size);
void draw_crt_background(ImVec2 pos, ImVec2 size);
