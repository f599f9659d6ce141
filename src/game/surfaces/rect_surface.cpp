#include "game/surfaces/rect_surface.h"

#include <stdexcept>
#include <utility>

#include "game/surfaces/plane_pool.h"

namespace velt {

RectSurface::RectSurface(uint32_t w, uint32_t h) : width(w), height(h) {
  if (w < 1 || w > 4096 || h < 1 || h > 4096 || 2 * w != 3 * h) {
    throw std::invalid_argument("Unsupported rectangle surface");
  }
  pixels = take_surface_plane(size_t{w} * h);
  written = take_surface_plane(size_t{w} * h);
}

RectSurface::~RectSurface() {
  give_surface_plane(std::move(pixels));
  give_surface_plane(std::move(written));
}

}  // namespace velt
