// HD sprites: the priority-3 sprites (the game's actors) sampled again at
// every output pixel, with their own position and matrix or an interpolated
// transform, and handed to the picture unit row by row in place of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "gba/ppu.h"

namespace velt {

// A sprite's centre in native screen pixels and its matrix in 1/256 steps.
struct ActorTransform {
  double center_x = 0;
  double center_y = 0;
  double pa = 256;
  double pb = 0;
  double pc = 0;
  double pd = 256;
};
using ActorTransforms = std::array<std::optional<ActorTransform>, 128>;

struct SpriteSample {
  uint32_t slot;
  uint32_t colour;  // object palette index
  bool semi_transparent;
};

struct SpriteRaster {
  std::span<const uint8_t> vram;
  std::span<const uint8_t> oam;
  uint32_t dispcnt = 0;
  // The native x under the centre of each output column, made at the first
  // row of a width: one raster serves one picture on one thread.
  mutable std::vector<double> columns;
  mutable uint32_t columns_width = 0;

  // Samples every sprite (or those marked 1 in only) on output row y of a
  // width x height picture, slots 127 down to 0, columns left to right:
  // callback(x, SpriteSample).
  template <class Callback>
  void row(uint32_t y, uint32_t width, uint32_t height, const ActorTransforms* transforms, Callback&& callback,
           const uint8_t* only) const;
};

class SpritePresentation : public gba::GbaPpu::PresentationObjects {
 public:
  SpritePresentation(std::span<const uint8_t> vram, std::span<const uint8_t> oam, uint32_t dispcnt,
                     const ActorTransforms* transforms = nullptr);

  bool replaces(uint32_t slot) const override { return slot <= 127 && replaced[slot] == 1; }
  void row(uint32_t y, uint32_t width, uint32_t height, gba::GbaPpu::PresentationObjectSink& sink) const override;

  SpriteRaster raster;
  std::array<uint8_t, 128> replaced{};
  const ActorTransforms* transforms = nullptr;
};

namespace sprite_detail {

inline uint32_t half(std::span<const uint8_t> b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }

inline constexpr uint8_t kSizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

inline bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= 1000000.0; }

// floor() without the library call, for values far inside int64_t (all are
// bounded by the output size, the sprite size and usable()).
inline int64_t floor_int(double v) {
  const int64_t i = int64_t(v);
  return i - int64_t(v < double(i));
}

}  // namespace sprite_detail

template <class Callback>
void SpriteRaster::row(uint32_t y, uint32_t width, uint32_t height, const ActorTransforms* transforms,
                       Callback&& callback, const uint8_t* only) const {
  using namespace sprite_detail;
  if (y >= height || width < 240 || width > 4096 || height < 160 || height > 4096) {
    throw std::invalid_argument("Unsupported sprite output dimensions");
  }
  if ((dispcnt & 0x1080) != 0x1000) return;
  if (columns_width != width) {
    columns.resize(width);
    for (uint32_t x = 0; x < width; ++x) columns[x] = (x + 0.5) * 240.0 / width;
    columns_width = width;
  }
  const double hc = (y + 0.5) * 160.0 / height;
  for (int i = 127; i >= 0; --i) {
    if (only && only[i] != 1) continue;
    const uint32_t a0 = half(oam, 8 * size_t(i)), a1 = half(oam, 8 * size_t(i) + 2), a2 = half(oam, 8 * size_t(i) + 4);
    const uint32_t shape = a0 >> 14, mode = (a0 >> 10) & 3;
    const bool affine = a0 & 0x100;
    if (shape == 3 || mode >= 2 || (!affine && (a0 & 0x200))) continue;
    const uint32_t tile_base = a2 & 0x3FF;
    if ((dispcnt & 7) >= 3 && tile_base < 512) continue;
    const int w = kSizes[shape][a1 >> 14][0], h = kSizes[shape][a1 >> 14][1];
    const bool doubled = affine && (a0 & 0x200);
    const double bw = doubled ? 2 * w : w, bh = doubled ? 2 * h : h;
    int yy = int(a0 & 0xFF);
    if (yy >= 160) yy -= 256;
    const int xx = (a1 & 0x100) ? int(a1 & 0x1FF) - 512 : int(a1 & 0x1FF);
    double cx = xx + bw / 2, cy = yy + bh / 2;
    double pa = 256, pb = 0, pc = 0, pd = 256;
    if (affine) {
      const size_t g = 32 * ((a1 >> 9) & 31);
      pa = int16_t(half(oam, g + 6));
      pb = int16_t(half(oam, g + 14));
      pc = int16_t(half(oam, g + 22));
      pd = int16_t(half(oam, g + 30));
    }
    const uint32_t priority = (a2 >> 10) & 3;
    if (transforms && priority == 3 && (*transforms)[size_t(i)]) {
      const ActorTransform& t = *(*transforms)[size_t(i)];
      cx = t.center_x;
      cy = t.center_y;
      if (affine) {
        pa = t.pa;
        pb = t.pb;
        pc = t.pc;
        pd = t.pd;
      }
      if (!usable(cx) || !usable(cy)) throw std::invalid_argument("Invalid sprite center");
      if (!usable(t.pa) || !usable(t.pb) || !usable(t.pc) || !usable(t.pd)) {
        throw std::invalid_argument("Invalid sprite matrix");
      }
    }
    const bool continuous = priority == 3;
    const double sy = continuous ? hc - 0.5 : std::floor(hc);
    const double top = cy - bh / 2;
    if (!(top <= sy && sy < top + bh)) continue;
    const double left = cx - bw / 2, right = cx + bw / 2;
    double lower = left, upper = right;
    const double dy = sy - cy;
    if (affine) {
      auto narrow = [&](double p, double q, double half_size) {
        if (p == 0) return;
        const double a = cx + (-128 * half_size - q * dy) / p, b = cx + (128 * half_size - q * dy) / p;
        if (!std::isfinite(a) || !std::isfinite(b)) return;
        lower = std::max(lower, std::min(a, b) - 1);
        upper = std::min(upper, std::max(a, b) + 1);
      };
      narrow(pa, pb, w);
      narrow(pc, pd, h);
    }
    if (lower >= upper) continue;
    const double x_lo = std::clamp(std::floor((lower - 1) * width / 240), 0.0, double(width));
    const double x_hi = std::clamp(std::ceil((upper + 1) * width / 240), 0.0, double(width));
    const bool c256 = a0 & 0x2000;
    const uint32_t unit = c256 ? 2 : 1;
    const uint32_t stride = (dispcnt & 0x40) ? uint32_t(w / 8) * unit : 32;
    const uint32_t colour_bank = (a2 >> 12) * 16;
    // Object palette index of texel (tx, ty), 0 where transparent.
    auto texel = [&](int64_t tx, int64_t ty) -> uint32_t {
      const uint64_t tile = tile_base + uint64_t(tx / 8) * unit + uint64_t(ty / 8) * stride;
      const uint64_t address = 0x10000 + tile * 32 + uint64_t(ty % 8) * (c256 ? 8 : 4) + uint64_t(tx % 8) / (c256 ? 1 : 2);
      if (address > 0x17FFF) return 0;
      const uint8_t byte = vram[address];
      const uint32_t value = c256 ? byte : ((tx & 1) ? byte >> 4 : byte & 0xF);
      return value == 0 ? 0 : (c256 ? value : value | colour_bank);
    };
    const double* col = columns.data();
    if (!affine) {  // one texel row for the whole output row
      int64_t ty = floor_int(sy - top);
      if (a1 & 0x2000) ty = h - 1 - ty;
      if (ty < 0 || ty >= h) continue;
      uint32_t texels[64];
      for (int tx = 0; tx < w; ++tx) texels[tx] = texel(tx, ty);
      const bool flip = a1 & 0x1000;
      for (uint32_t x = uint32_t(x_lo); x < uint32_t(x_hi); ++x) {
        const double sx = continuous ? col[x] - 0.5 : double(floor_int(col[x]));
        if (!(left <= sx && sx < right)) continue;
        int64_t tx = floor_int(sx - left);
        if (flip) tx = w - 1 - tx;
        if (tx < 0 || tx >= w || texels[tx] == 0) continue;
        callback(x, SpriteSample{uint32_t(i), texels[tx], mode == 1});
      }
      continue;
    }
    const double row_b = pb * dy, row_d = pd * dy;
    for (uint32_t x = uint32_t(x_lo); x < uint32_t(x_hi); ++x) {
      const double sx = continuous ? col[x] - 0.5 : double(floor_int(col[x]));
      if (!(left <= sx && sx < right)) continue;
      // Times 1/256 is exactly the division by 256.
      const int64_t tx = floor_int((pa * (sx - cx) + row_b) * (1.0 / 256)) + w / 2;
      const int64_t ty = floor_int((pc * (sx - cx) + row_d) * (1.0 / 256)) + h / 2;
      if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
      const uint32_t colour = texel(tx, ty);
      if (colour != 0) callback(x, SpriteSample{uint32_t(i), colour, mode == 1});
    }
  }
}

}  // namespace velt
