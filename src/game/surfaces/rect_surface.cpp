#include "game/surfaces/rect_surface.h"

#include <stdexcept>

namespace velt {

RectSurface::RectSurface(uint32_t w, uint32_t h) : width(w), height(h) {
  if (w < 1 || w > 4096 || h < 1 || h > 4096 || 2 * w != 3 * h) {
    throw std::invalid_argument("Unsupported rectangle surface");
  }
  pixels.assign(size_t{w} * h, 0);
  written.assign(size_t{w} * h, 0);
}

}  // namespace velt
