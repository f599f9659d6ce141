// Where the game picture lies in the drawable, and the three rules that place
// it: native letterboxing, whole aspect steps for a view with margins, and a
// rounded fit for a resize-driven view. Pure functions, so the rules test
// without a window.
#pragma once

#include <cstdint>

namespace korvane {

struct PresentationLayout {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t integer_scale = 0;  // 0 when the picture is not a whole multiple of the view

  bool empty() const { return width <= 0 || height <= 0; }
  bool same_rect(const PresentationLayout& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// The native 240x160 view, which the renderer letterboxes through its logical
// size: the rectangle SDL uses inside a W x H output (scale always 0).
PresentationLayout layout_native(int drawable_w, int drawable_h, int view_w, int view_h);

// A non-native or resize-driven view laid out by the window itself. The top
// anchor (portrait drawables) lifts the picture to the top safe inset.
PresentationLayout layout_view(int drawable_w, int drawable_h, int view_w, int view_h, bool resize_driven,
                               bool anchor_top, int top_inset);

// Whole-number prescale of the sharp scaler: min(w / vw, h / vh).
int sharp_prescale(const PresentationLayout& layout, int view_w, int view_h);

}  // namespace korvane
