/*
 * Checks text from environment switches and turns it into numbers or yes/no answers. The parsers
 * write their outputs as the last step.
 */
#include "host/host_switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane {

bool parse_safe_insets(const char* text, int32_t insets[4]) {
  if (text == nullptr) return false;
  int v[4];
  int end = -1;
  // %n is not counted in sscanf's result, so end has its own check. It must point at the
  // terminator, which refuses "1,2,3,4x".
  if (std::sscanf(text, "%d,%d,%d,%d%n", &v[0], &v[1], &v[2], &v[3], &end) != 4 || end < 0 ||
      text[end] != '\0') {
    return false;
  }
  for (int i = 0; i < 4; ++i) insets[i] = v[i] < 0 ? 0 : v[i];
  return true;
}

bool parse_touch_dpi(const char* text, float* px_per_mm) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  const double dpi = std::strtod(text, &end);
  // The negated comparison also refuses NaN, which strtod accepts. 254 dpi gives 10 pixels per
  // millimetre.
  if (end == text || *end != '\0' || !(dpi >= 40.0)) return false;
  *px_per_mm = static_cast<float>(dpi / 25.4);
  return true;
}

bool parse_forced_drawable(const char* text, int32_t* width, int32_t* height) {
  if (text == nullptr) return false;
  int w = 0, h = 0;
  if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool env_exactly_one(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

bool env_on_unless_exactly_zero(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr || std::strcmp(v, "0") != 0;
}

}  // namespace korvane
