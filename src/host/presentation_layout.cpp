/*
 * Turns drawable and view sizes into a picture rectangle; a size of zero or below gives the empty
 * default layout. layout_native and the resize-driven branch of layout_view fill one axis of the
 * drawable, while the other branch grows in whole aspect steps. sharp_prescale works on a finished
 * layout.
 */
#include "host/presentation_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace korvane {

PresentationLayout layout_native(int W, int H, int vw, int vh) {
  PresentationLayout l;
  if (W <= 0 || H <= 0 || vw <= 0 || vh <= 0) return l;
  const double view_aspect = static_cast<double>(vw) / vh;
  const double out_aspect = static_cast<double>(W) / H;
  if (std::fabs(view_aspect - out_aspect) < 0.0001) {
    l.width = W;
    l.height = H;
  } else if (view_aspect > out_aspect) {
    l.width = W;
    // Rounds down, so 240x160 in 800x600 gives 533 rows at y 33.
    l.height = static_cast<int32_t>(std::floor(static_cast<double>(W) / vw * vh));
    l.y = (H - l.height) / 2;
  } else {
    l.height = H;
    l.width = static_cast<int32_t>(std::floor(static_cast<double>(H) / vh * vw));
    l.x = (W - l.width) / 2;
  }
  return l;
}

PresentationLayout layout_view(int W, int H, int vw, int vh, bool resize_driven, bool anchor_top, int top_inset) {
  PresentationLayout l;
  if (W <= 0 || H <= 0 || vw <= 0 || vh <= 0) return l;
  if (resize_driven) {
    const uint64_t w64 = static_cast<uint64_t>(W), h64 = static_cast<uint64_t>(H);
    const uint64_t vw64 = static_cast<uint64_t>(vw), vh64 = static_cast<uint64_t>(vh);
    uint64_t w, h;
    if (w64 * vh64 > h64 * vw64) {
      h = h64;
      // Adding half the divisor rounds to nearest: 240x160 in 1000x601 gives 901.5, so 902.
      w = std::max<uint64_t>(1, (h64 * vw64 + vh64 / 2) / vh64);
    } else {
      w = w64;
      h = std::max<uint64_t>(1, (w64 * vh64 + vw64 / 2) / vw64);
    }
    l.width = static_cast<int32_t>(w);
    l.height = static_cast<int32_t>(h);
    if (w % vw64 == 0 && h % vh64 == 0 && w / vw64 == h / vh64) l.integer_scale = static_cast<int32_t>(w / vw64);
  } else {
    // 240x160 reduces to steps of 3x2; in 1000x700 k is 333, giving 999x666, and integer_scale
    // stays 0 since 333 is no multiple of 80.
    const int g = std::gcd(vw, vh);
    const int step_w = vw / g, step_h = vh / g;
    const int k = std::min(W / step_w, H / step_h);
    if (k <= 0) return l;
    l.width = k * step_w;
    l.height = k * step_h;
    l.integer_scale = k % g == 0 ? k / g : 0;
  }
  l.x = (W - l.width) / 2;
  l.y = (H - l.height) / 2;
  if (anchor_top && H > W && l.height > 0 && H - l.height > 0) l.y = std::min(H - l.height, top_inset);
  return l;
}

int sharp_prescale(const PresentationLayout& l, int vw, int vh) {
  if (vw <= 0 || vh <= 0) return 0;
  return std::min(l.width / vw, l.height / vh);
}

}  // namespace korvane
