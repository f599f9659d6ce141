// HD sprites: the priority-3 sprites (the game's actors) sampled again at
// every output pixel, with their own position and matrix or an interpolated
// transform, and handed to the picture unit row by row in place of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "game/sprites/sprite_kernels.h"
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
  // The native x under the centre of each output column, made for one
  // width at a time: by prepare_columns before rows of that width are
  // sampled on several threads, else at the first row of a width.
  mutable std::vector<double> columns;
  mutable uint32_t columns_width = 0;
  // Sprites' texels decoded once (object palette index, 0 transparent), row
  // after row; a slot's texture serves while its OAM entry still names the
  // same tiles, size and colours.
  std::vector<uint8_t> textures;
  std::array<int32_t, 128> texture_at{};  // offset into textures, or -1
  std::array<uint64_t, 128> texture_key{};
  // Which textures these are (new at every prepare_textures): rows a thread
  // sampled from them may be given again.
  uint64_t textures_id = 0;

  void prepare_columns(uint32_t width) const;
  // The texels of the sprite these attributes name, w x h of its size.
  void decode_texture(uint8_t* out, uint32_t a0, uint32_t a1, uint32_t a2) const;
  // Decodes the textures of the slots marked 1 in only (all when null); the
  // memory must stay as it is while the raster is used.
  void prepare_textures(const uint8_t* only);

  // Samples every sprite (or those marked 1 in only) on output row y of a
  // width x height picture, slots 127 down to 0, each as one run of columns
  // left to right: run(slot, x, count, colours, semi_transparent), colours[i]
  // the object palette index at column x + i, 0 where nothing shows.
  template <class Run>
  void row_runs(uint32_t y, uint32_t width, uint32_t height, const ActorTransforms* transforms, Run&& run,
                const uint8_t* only) const;
  // The same sample by sample: callback(x, SpriteSample).
  template <class Callback>
  void row(uint32_t y, uint32_t width, uint32_t height, const ActorTransforms* transforms, Callback&& callback,
           const uint8_t* only) const {
    row_runs(
        y, width, height, transforms,
        [&](uint32_t slot, uint32_t x, uint32_t count, const uint8_t* colours, bool semi) {
          for (uint32_t k = 0; k < count; ++k)
            if (colours[k] != 0) callback(x + k, SpriteSample{slot, colours[k], semi});
        },
        only);
  }
};

class SpritePresentation : public gba::GbaPpu::PresentationObjects {
 public:
  SpritePresentation(std::span<const uint8_t> vram, std::span<const uint8_t> oam, uint32_t dispcnt,
                     const ActorTransforms* transforms = nullptr);

  bool replaces(uint32_t slot) const override { return slot <= 127 && replaced[slot] == 1; }
  void row(uint32_t y, uint32_t width, uint32_t height, gba::GbaPpu::PresentationObjectSink& sink) const override;
  void prepare(uint32_t width, uint32_t /*height*/) const override { raster.prepare_columns(width); }

  SpriteRaster raster;
  std::array<uint8_t, 128> replaced{};
  const ActorTransforms* transforms = nullptr;
};

namespace sprite_detail {

// The last row of colours of a slot's sprite drawn as it is, on this
// thread: the rows of output that sample one texel row of it are alike.
struct PlainRowMemo {
  uint64_t textures_id = 0;
  const uint8_t* texels = nullptr;
  double left = 0;
  uint32_t x_begin = 0, count = 0, width = 0;
  bool flip = false, continuous = false;
  std::vector<uint8_t> colours;
};
std::array<PlainRowMemo, 128>& plain_row_memos();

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

// floor() of a value well inside the int32_t range: a sampled position
// inside a sprite's box, bounded by the sprite's size and usable().
inline int32_t floor_small(double v) {
  const int32_t i = int32_t(v);
  return i - int32_t(v < double(i));
}

}  // namespace sprite_detail

// What a slot's texture is made of: shape, size, colours, tiles, palette.
inline uint64_t texture_key_of(uint32_t a0, uint32_t a1, uint32_t a2) {
  return uint64_t(a0 & 0xE000) | uint64_t(a1 & 0xC000) << 16 | uint64_t(a2 & 0xF3FF) << 32 | uint64_t{1} << 63;
}

template <class Run>
void SpriteRaster::row_runs(uint32_t y, uint32_t width, uint32_t height, const ActorTransforms* transforms, Run&& run,
                            const uint8_t* only) const {
  using namespace sprite_detail;
  if (y >= height || width < 240 || width > 4096 || height < 160 || height > 4096) {
    throw std::invalid_argument("Unsupported sprite output dimensions");
  }
  if ((dispcnt & 0x1080) != 0x1000) return;
  if (columns_width != width) prepare_columns(width);
  const double hc = (y + 0.5) * 160.0 / height;
  uint8_t colours[4096];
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
    // The native x of output column x: it grows with x, so the columns inside
    // the sprite's box are one run.
    const double* col = columns.data();
    auto native_x = [&](uint32_t x) { return continuous ? col[x] - 0.5 : double(floor_int(col[x])); };
    auto first_where = [&](uint32_t lo, uint32_t hi, auto&& past) {  // past() turns true once, at the result
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (past(native_x(mid)))
          hi = mid;
        else
          lo = mid + 1;
      }
      return lo;
    };
    const uint32_t x_begin = first_where(uint32_t(x_lo), uint32_t(x_hi), [&](double sx) { return left <= sx; });
    const uint32_t x_stop = first_where(x_begin, uint32_t(x_hi), [&](double sx) { return !(sx < right); });
    if (x_begin >= x_stop) continue;
    const uint32_t count = x_stop - x_begin;
    const uint8_t* texture = texture_at[size_t(i)] >= 0 && texture_key[size_t(i)] == texture_key_of(a0, a1, a2)
                                 ? textures.data() + texture_at[size_t(i)]
                                 : nullptr;
    uint8_t decoded[64 * 64];
    if (!texture) {  // an entry changed since the textures were made
      decode_texture(decoded, a0, a1, a2);
      texture = decoded;
    }
    if (!affine) {  // one texel row for the whole output row
      int64_t ty = floor_int(sy - top);
      if (a1 & 0x2000) ty = h - 1 - ty;
      if (ty < 0 || ty >= h) continue;
      const uint8_t* texels = texture + int32_t(ty) * w;
      const PlainSpriteRow r{left, w, (a1 & 0x1000) != 0, texels};
      if (texture != decoded) {
        PlainRowMemo& m = plain_row_memos()[size_t(i)];
        if (m.textures_id != textures_id || m.texels != texels || m.left != left || m.x_begin != x_begin ||
            m.count != count || m.width != width || m.flip != r.flip || m.continuous != continuous) {
          m.colours.resize(count);
          sprite_kernels().plain_row(m.colours.data(), col + x_begin, count, continuous, r);
          m = PlainRowMemo{textures_id, texels, left, x_begin, count, width, r.flip, continuous, std::move(m.colours)};
        }
        run(uint32_t(i), x_begin, count, m.colours.data(), mode == 1);
        continue;
      }
      sprite_kernels().plain_row(colours, col + x_begin, count, continuous, r);
    } else {
      const AffineSpriteRow r{cx, pa, pc, pb * dy, pd * dy, w, h, texture};
      sprite_kernels().affine_row(colours, col + x_begin, count, continuous, r);
    }
    run(uint32_t(i), x_begin, count, colours, mode == 1);
  }
}

}  // namespace velt
