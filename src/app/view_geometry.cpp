/*
 * Works out the logical view, never below 240x160, from a fixed mode or from the drawable's size.
 * The three sizing functions clamp width and height and pass them to geometry_of, which does no
 * clamping itself.
 */
#include "app/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace korvane {

ViewGeometry geometry_of(int32_t width, int32_t height) {
  ViewGeometry g;
  g.width = width;
  g.height = height;
  g.margin_left = (width - 240) / 2;
  // The right side takes the odd pixel: width 285 gives 22 left and 23 right.
  g.margin_right = width - 240 - g.margin_left;
  g.margin_top = (height - 160) / 2;
  g.margin_bottom = height - 160 - g.margin_top;
  return g;
}

ViewGeometry fixed_view_geometry(int32_t mode, int32_t widescreen_max_width) {
  const int32_t w_max = widescreen_max_width < 241 ? 240 : widescreen_max_width;
  const int32_t w = mode == 1 ? std::min(w_max, 285) : 240;
  return geometry_of(std::min(w, 896), 160);
}

ViewGeometry aspect_view_geometry(int dw, int dh, int32_t max_width, int32_t max_height) {
  if (dw <= 0 || dh <= 0) return geometry_of(240, 160);
  const int64_t cap = std::min<int64_t>(max_width, 896);
  // Rounds to the nearest width: 1920x1080 gives 284.
  int64_t w = (static_cast<int64_t>(dw) * 160 + dh / 2) / dh;
  w = cap < 240 ? 240 : std::clamp<int64_t>(w, 240, cap);
  int64_t h = 160;
  // Height grows only when the width ended at 240: 1080x1920 gives 240x427.
  if (w == 240) {
    const int64_t h_cap = std::clamp<int64_t>(max_height, 160, 864);
    h = std::clamp<int64_t>((static_cast<int64_t>(dh) * 240 + dw / 2) / dw, 160, h_cap);
  }
  return geometry_of(static_cast<int32_t>(w), static_cast<int32_t>(h));
}

ViewGeometry density_view_geometry(int dw, int dh, const DensityInputs& in) {
  const double lw = std::clamp<int32_t>(in.max_width, 240, 896);
  const double lh = std::clamp<int32_t>(in.max_height, 160, 864);
  const double p = std::max(static_cast<double>(in.px_per_mm), 0.25);
  const double m = std::max(static_cast<double>(in.min_mm_per_pixel), 0.05);
  const double z = std::max(static_cast<double>(in.zoom), 0.25);
  if (dw <= 0 || dh <= 0) return geometry_of(240, 160);
  const double s_min = z * m * p;
  // s is drawable pixels per logical pixel. The inner maximum keeps the view within its limits;
  // the outer minimum wins over it so 240x160 still fits. For 1920x1080 with limits 480x320 and
  // s_min 3.2, s is 4 and the view 480x270.
  const double s = std::min(std::min(dw / 240.0, dh / 160.0), std::max({dw / lw, dh / lh, s_min}));
  if (s <= 0) return geometry_of(240, 160);
  const double w = std::clamp(std::floor(dw / s + 0.5), 240.0, lw);
  const double h = std::clamp(std::floor(dh / s + 0.5), 160.0, lh);
  return geometry_of(static_cast<int32_t>(w), static_cast<int32_t>(h));
}

}  // namespace korvane
