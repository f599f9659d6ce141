/*
 * Makes and retires the planes of a surface: each constructor takes width * height bytes a plane
 * from the plane pool, and the destructor hands both vectors back.
 */
#include "game/surfaces/rect_surface.h"

#include <stdexcept>
#include <utility>

#include "game/surfaces/plane_pool.h"

namespace velt {

namespace {

uint32_t checked_width(uint32_t w, uint32_t h) {
  // Only exact 3:2 sizes pass: 1080x720 gives 2160 on both sides. Checked in width's initializer,
  // so a refused size throws before a plane is taken.
  if (w < 1 || w > 4096 || h < 1 || h > 4096 || 2 * w != 3 * h) {
    throw std::invalid_argument("Unsupported rectangle surface");
  }
  return w;
}

}  // namespace

RectSurface::RectSurface(uint32_t w, uint32_t h) : width(checked_width(w, h)), height(h) {
  pixels = take_surface_plane(size_t{w} * h);
  written = take_surface_plane(size_t{w} * h);
}

RectSurface::RectSurface(uint32_t w, uint32_t h, Uncleared) : width(checked_width(w, h)), height(h) {
  pixels = take_surface_plane_uncleared(size_t{w} * h);
  written = take_surface_plane_uncleared(size_t{w} * h);
}

RectSurface::RectSurface(uint32_t w, uint32_t h, Uncleared, Unmarked) : width(checked_width(w, h)), height(h) {
  pixels = take_surface_plane_uncleared(size_t{w} * h);
}

RectSurface::~RectSurface() {
  give_surface_plane(std::move(pixels));
  give_surface_plane(std::move(written));
}

}  // namespace velt
