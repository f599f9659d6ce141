// The platform's size arithmetic, kept apart from SDL.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/window/launcher_window.h"

namespace launcher_window {

// Zero means no forced scale. Values must lie above 1 and up to 4 inclusive; text after the number
// is ignored, so "1.5x" gives 1.5. The negated test also rejects NaN.
float parse_force_scale(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0.0f;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text) return 0.0f;
  if (!(value > 1.0) || value > 4.0) return 0.0f;
  return static_cast<float>(value);
}

// Expects text such as "1280x720". The outputs are written only on success.
bool parse_usable_bounds(const char* text, int* w, int* h) {
  if (text == nullptr) return false;
  int a = 0;
  int b = 0;
  if (std::sscanf(text, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

// Shrinks a request to leave 64 units free on each axis. For 1000x1200 in a 1280x964 area the
// ratio is 900/1200 = 0.75, giving 750x900, and the width is then raised to 820.
void presize(int area_w, int area_h, int* width, int* height) {
  if (*width <= 0 || *height <= 0) return;
  if (area_w < 65 || area_h < 65) return;
  if (*width <= area_w - 64 && *height <= area_h - 64) return;
  const double ratio = std::min(static_cast<double>(area_w - 64) / *width, static_cast<double>(area_h - 64) / *height);
  if (!(ratio > 0.0 && ratio < 1.0)) return;
  int w = static_cast<int>(*width * ratio);
  int h = static_cast<int>(*height * ratio);
  // The thresholds are the minimum sizes plus the 64 margin, so a raised side still fits. Raising
  // one side gives up the original proportions.
  if (area_w >= 884) w = std::max(w, 820);
  if (area_h >= 664) h = std::max(h, 600);
  w = std::min(w, area_w - 64);
  h = std::min(h, area_h - 64);
  if (w > 0) *width = w;
  if (h > 0) *height = h;
}

// The result positions the client area, hence the added left and top borders. With a 1920x1040
// area at the origin, a 30 top border, ratio 1.5 and target 1500x1050, the margin is 48, the
// height drops to 962, y is 54 and maximise is set.
FitResult fit_to_area(const Area& area, int target_w, int target_h, const int borders[4], float ratio) {
  const int top = borders[0];
  const int left = borders[1];
  const int bottom = borders[2];
  const int right = borders[3];
  const int margin = 2 * static_cast<int>(16.0f * (ratio > 0.0f ? ratio : 1.0f));
  const int room_w = area.w - margin - left - right;
  const int room_h = area.h - margin - top - bottom;
  FitResult out{target_w, target_h, 0, 0, false};
  // If the borders and margin leave no room at all, the target size is kept.
  if (room_w > 0 && room_h > 0 && (room_w < target_w || room_h < target_h)) {
    out.w = std::min(target_w, room_w);
    out.h = std::min(target_h, room_h);
    out.maximise = true;
  }
  int dx = (area.w - left - out.w - right) / 2;
  if (dx < -1) dx = 0;
  out.x = area.x + left + dx;
  // The lower bound keeps the top border inside the area when the window is too tall.
  out.y = std::max(area.y + top + (area.h - top - out.h - bottom) / 2, area.y + top);
  return out;
}

Metrics metrics_from(int w, int h, int drawable_w, int drawable_h, float dpi, float forced_scale) {
  float scale = 1.0f;
  if (w > 0 && drawable_w > 0) scale = static_cast<float>(drawable_w) / static_cast<float>(w);
  // DPI counts only when the drawable shows no scaling of its own, so the two are not multiplied
  // together. 144 DPI gives 1.5.
  if (!(w > 0 && drawable_w > 0) || scale <= 1.001f) {
    if (dpi > 0.0f && dpi / 96.0f > scale) scale = dpi / 96.0f;
  }
  if (scale <= 0.0f) scale = 1.0f;
  if (forced_scale > 1.0f) scale = forced_scale;
  Metrics m{w, h, scale, 1.0f};
  // Layout shrinks only if window coordinates are pixels or the scale is forced. A 1000 wide
  // window with a 2000 wide drawable keeps its layout of 1000.
  if (scale > 1.0f && w > 0 && (forced_scale > 1.0f || drawable_w == w)) {
    m.layout_w = static_cast<int>(static_cast<float>(drawable_w) / scale);
    m.layout_h = static_cast<int>(static_cast<float>(drawable_h) / scale);
    if (m.layout_w <= 0) return m;
    m.window_ratio = static_cast<float>(w) / static_cast<float>(m.layout_w);
  }
  return m;
}

// A non-empty first value decides alone: "0" there turns timing off even if the second is "1".
// Only the first character is tested.
bool boot_timing_wanted(const char* psx_value, const char* qrv_value) {
  const char* chosen = nullptr;
  if (psx_value != nullptr && psx_value[0] != '\0') {
    chosen = psx_value;
  } else if (qrv_value != nullptr) {
    chosen = qrv_value;
  }
  return chosen != nullptr && chosen[0] != '\0' && chosen[0] != '0';
}

std::string asset_path(const char* name, const char* base) {
  std::string n = name != nullptr ? name : "";
  std::replace(n.begin(), n.end(), '\\', '/');
  // A drive counts as absolute only with a slash after the colon, so "C:a" is joined to the base.
  const bool drive = n.size() >= 3 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':' && n[2] == '/';
  if (!n.empty() && (n[0] == '/' || drive)) return n;
  std::string b = base != nullptr ? base : "";
  std::replace(b.begin(), b.end(), '\\', '/');
  if (!n.empty() && !b.empty() && b.back() != '/') b.push_back('/');
  return b + n;
}

}  // namespace launcher_window
