// The logical view of a windowed run: faithful, fixed widescreen, or sized
// from the window's drawable (by aspect, or by physical pixel density).
#pragma once

#include <cstdint>

namespace korvane {

struct ViewGeometry {
  int32_t width = 240;
  int32_t margin_left = 0;
  int32_t margin_right = 0;
  int32_t height = 160;
  int32_t margin_top = 0;
  int32_t margin_bottom = 0;
  bool operator==(const ViewGeometry&) const = default;
};

// A width and height with the margins split around the 240x160 picture.
ViewGeometry geometry_of(int32_t width, int32_t height);
// Modes 0 and 1: the widescreen width comes from the description's maximum.
ViewGeometry fixed_view_geometry(int32_t mode, int32_t widescreen_max_width);
// The resize-driven view without density: the drawable's aspect.
ViewGeometry aspect_view_geometry(int dw, int dh, int32_t max_width, int32_t max_height);
// The resize-driven view with density: no logical pixel smaller than the
// given millimetres, zoomed.
struct DensityInputs {
  int32_t max_width, max_height;
  float px_per_mm, min_mm_per_pixel, zoom;
};
ViewGeometry density_view_geometry(int dw, int dh, const DensityInputs& in);

}  // namespace korvane
