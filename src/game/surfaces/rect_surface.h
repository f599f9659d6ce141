// The HD object layer: palette indices at a 3:2 output size with a plane
// that marks the pixels a command wrote (or, for a surface that is only
// looked at, none).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/scene/native_rasteriser.h"
#include "game/scene/object_layout.h"

namespace velt {

struct RectSurface {
  RectSurface(uint32_t width, uint32_t height);
  // Planes whose bytes are whatever a kept plane's last owner left, for
  // callers that write every byte of both.
  struct Uncleared {};
  RectSurface(uint32_t width, uint32_t height, Uncleared);
  // Uncleared pixels and no marks plane (`written` empty): every draw then
  // stores pixels only.
  struct Unmarked {};
  RectSurface(uint32_t width, uint32_t height, Uncleared, Unmarked);
  // The planes go back to the pool that new surfaces take them from.
  ~RectSurface();
  RectSurface(const RectSurface&) = default;
  RectSurface& operator=(const RectSurface&) = default;
  RectSurface(RectSurface&&) noexcept = default;
  RectSurface& operator=(RectSurface&&) noexcept = default;

  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> written;

  bool marked() const { return !written.empty(); }
  // The marks plane's first byte, or null on a surface that keeps none.
  uint8_t* marks() { return marked() ? written.data() : nullptr; }

  // Fills the HD block of native pixel (x, y), a row at a time (rows of a
  // few bytes: fill_run's stores, not a library call a row).
  void fill_block(uint32_t x, uint32_t y, uint8_t value, bool mark) {
    const HdRange rows = hd_rows_of(y, height);
    const HdRange cols = hd_columns_of(x, width);
    const size_t n = cols.end - cols.begin;
    for (uint32_t r = rows.begin; r < rows.end; ++r) {
      const size_t at = size_t{r} * width + cols.begin;
      raster::fill_run(pixels.data() + at, value, n);
      if (mark && marked()) raster::fill_run(written.data() + at, 1, n);
    }
  }
};

}  // namespace velt
