// The per-pixel passes of a sprite's row: which texel each output column
// samples, built for the baseline instruction set and for AVX2 and picked at
// run time by what the CPU runs. Both give the same colours.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velt {

// One row of an affine sprite: native x sx of a column samples texel
//   tx = floor((pa * (sx - cx) + row_b) / 256) + w / 2
//   ty = floor((pc * (sx - cx) + row_d) / 256) + h / 2
// of the w x h texture (w a power of two up to 64), 0 outside it. Every
// value is bounded by the sprite's box and a matrix of at most 1e6.
// kSpriteTexturePadding bytes past the texture must be readable (builds
// read texels four bytes at a time, or 128 bytes of texture rows at once).
inline constexpr size_t kSpriteTexturePadding = 128;

struct AffineSpriteRow {
  double cx, pa, pc, row_b, row_d;
  int32_t w, h;
  const uint8_t* texture;
};

// One row of a sprite drawn as it is: native x sx of a column samples texel
// u = floor(sx - left) of the w texels, counted from the right when
// flipped, 0 outside them.
struct PlainSpriteRow {
  double left;
  int32_t w;
  bool flip;
  const uint8_t* texels;
};

// A rotated sprite as its rows' runs of output columns see it (the
// fields of SpriteSlotShape of the same names, w and h its texture's size).
struct AffineRunShape {
  double cx, cy, pa, pb, pc, pd, w, h;
  double left, right, top, bottom;
  uint32_t box_begin, box_stop;  // SpriteSlotShape's, for this width
  bool continuous;
};

// A run of output columns [x_begin, x_stop) as one word, x_begin in the low
// half: 0 where a row has none.
inline constexpr uint32_t sprite_run_word(uint32_t x_begin, uint32_t x_stop) {
  return x_begin < x_stop ? x_begin | x_stop << 16 : 0;
}

struct SpriteKernels {
  const char* name;
  // colours[n] for n < count, the column's native x being columns[n] - 0.5
  // when continuous, else floor(columns[n]) (columns[n] > 0).
  void (*affine_row)(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                     const AffineSpriteRow& row);
  // The same for a sprite drawn as it is.
  void (*plain_row)(uint8_t* colours, const double* columns, uint32_t count, bool continuous,
                    const PlainSpriteRow& row);
  // affine_row from each column's products pa_dx[n] = pa * (sx - cx) and
  // pc_dx[n] = pc * (sx - cx), which are the same on every row of a sprite.
  void (*affine_products_row)(uint8_t* colours, const double* pa_dx, const double* pc_dx, uint32_t count,
                              const AffineSpriteRow& row);
  // plain_row from each column's texel in the row (plain_sprite_columns),
  // the same on every row of a sprite: colours[n] = texels[at[n]], 0 where
  // at[n] is kOffSprite. Null where the build has none (plain_row then).
  void (*plain_columns_row)(uint8_t* colours, const uint8_t* at, uint32_t count, const uint8_t* texels) = nullptr;
  // runs[n] = sprite_run_word of the run SpriteRaster::slot_row narrows a
  // rotated shape to on output row first_row + n of a width x height
  // picture, for n < count. Null where the build has none (the rows then
  // narrow their own).
  void (*affine_runs)(uint32_t* runs, uint32_t first_row, uint32_t count, uint32_t width, uint32_t height,
                      const AffineRunShape& shape) = nullptr;
};

// What plain_columns_row reads for a column outside the sprite.
inline constexpr uint8_t kOffSprite = 0xFF;

// floor() of values far inside int32_t.
inline int32_t sprite_floor32(double v) {
  const int32_t i = int32_t(v);
  return i - int32_t(v < double(i));
}

// One column of affine_row.
inline uint8_t affine_sprite_colour(const AffineSpriteRow& r, double sx) {
  // Times 1/256 is exactly the division.
  const int32_t tx = sprite_floor32((r.pa * (sx - r.cx) + r.row_b) * (1.0 / 256)) + r.w / 2;
  const int32_t ty = sprite_floor32((r.pc * (sx - r.cx) + r.row_d) * (1.0 / 256)) + r.h / 2;
  return uint32_t(tx) < uint32_t(r.w) && uint32_t(ty) < uint32_t(r.h) ? r.texture[ty * r.w + tx] : 0;
}

// One column of affine_products_row.
inline uint8_t affine_products_colour(const AffineSpriteRow& r, double pa_dx, double pc_dx) {
  const int32_t tx = sprite_floor32((pa_dx + r.row_b) * (1.0 / 256)) + r.w / 2;
  const int32_t ty = sprite_floor32((pc_dx + r.row_d) * (1.0 / 256)) + r.h / 2;
  return uint32_t(tx) < uint32_t(r.w) && uint32_t(ty) < uint32_t(r.h) ? r.texture[ty * r.w + tx] : 0;
}

// One column of plain_row.
inline uint8_t plain_sprite_colour(const PlainSpriteRow& r, double sx) {
  const int32_t u = sprite_floor32(sx - r.left);
  const int32_t t = r.flip ? r.w - 1 - u : u;
  return uint32_t(t) < uint32_t(r.w) ? r.texels[t] : 0;
}

inline double sprite_native_x(double column, bool continuous) {
  return continuous ? column - 0.5 : double(int32_t(column));
}

// Each column's texel in a row of plain_row (with row's left, w and flip),
// or kOffSprite.
inline void plain_sprite_columns(uint8_t* at, const double* columns, uint32_t count, bool continuous,
                                 const PlainSpriteRow& row) {
  for (uint32_t n = 0; n < count; ++n) {
    const int32_t u = sprite_floor32(sprite_native_x(columns[n], continuous) - row.left);
    const int32_t t = row.flip ? row.w - 1 - u : u;
    at[n] = uint32_t(t) < uint32_t(row.w) ? uint8_t(t) : kOffSprite;
  }
}

const SpriteKernels& baseline_sprite_kernels();
// Null where this build or CPU has none.
const SpriteKernels* avx2_sprite_kernels();
// The AVX-512 build of the rotated rows (the unrotated ones of AVX2), null
// where this build or CPU has none.
const SpriteKernels* avx512_sprite_kernels();
// The same with byte permutes (VBMI): texels from a window of texture rows
// held in two registers where a step's columns fit in one, else gathered;
// the unrotated rows from their columns' texels, 64 columns a permute.
const SpriteKernels* avx512_vbmi_sprite_kernels();
namespace sprite_detail {
// The kernels in use, null until the first ask; the fastest found then.
extern std::atomic<const SpriteKernels*> g_kernels;
const SpriteKernels& pick_sprite_kernels();
}  // namespace sprite_detail
// The fastest the CPU runs, unless a test picked one: inline, since the
// rows ask on every run.
inline const SpriteKernels& sprite_kernels() {
  if (const SpriteKernels* k = sprite_detail::g_kernels.load(std::memory_order_relaxed)) return *k;
  return sprite_detail::pick_sprite_kernels();
}
// For tests comparing the builds; null goes back to the fastest.
void use_sprite_kernels(const SpriteKernels* kernels);

}  // namespace velt
