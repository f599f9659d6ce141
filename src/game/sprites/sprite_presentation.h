// HD sprites: the priority-3 sprites (the game's actors) sampled again at
// every output pixel, with their own position and matrix or an interpolated
// transform, and handed to the picture unit row by row in place of its own.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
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

// What a slot's sprite is on every row of one picture: its box, matrix and
// texture, as the rows read them.
struct SpriteSlotShape {
  uint32_t slot = 0;
  uint32_t a1 = 0;
  int w = 0, h = 0;
  bool affine = false, continuous = false, semi = false;
  // texture is the slot's own decode (its entry changed since the textures
  // were made), not one of the textures: rows of it are not kept.
  bool own_texture = false;
  double cx = 0, cy = 0, pa = 256, pb = 0, pc = 0, pd = 256;
  double bw = 0, bh = 0, top = 0, bottom = 0, left = 0, right = 0;
  const uint8_t* texture = nullptr;  // null: decoded again on each row
  // Unrotated: the output columns of every row it shows on, for one width.
  uint32_t x_begin = 0, x_stop = 0;
  // Unrotated: the texel in a row of each of those columns, or kOffSprite
  // (null: worked out on each row).
  const uint8_t* texel_columns = nullptr;
  // Rotated: pa * (sx - cx), then pc * (sx - cx), of the output columns
  // [products_begin, products_begin + products_count) that its rows may
  // cover, the same on every row (null: worked out on each row).
  const double* products = nullptr;
  uint32_t products_begin = 0, products_count = 0;
  // Rotated, where box_known: of all the output columns of one width, the
  // first whose native x is not left of the box and the first not left of
  // its right edge. A row's narrowed run is these clamped to the row's
  // bounds, with no search along the columns.
  uint32_t box_begin = 0, box_stop = 0;
  bool box_known = false;
  // The blocks of 16 columns that hold every row's run (made by prepare):
  // the bits of them in two words of a row's hidden blocks, words
  // hidden_word[k] under hidden_mask[k] (no bits where unknown or wider
  // than two words). A row whose hidden blocks cover them all is passed
  // over before its run is worked out.
  uint32_t hidden_word[2] = {0, 0};
  uint64_t hidden_mask[2] = {0, 0};
  // Rotated, where the build makes them (prepare): the run slot_row
  // narrows to on each output row from runs_first_row on, as
  // sprite_run_word, for the rows the shape is on (null: narrowed on each
  // row).
  const uint32_t* runs = nullptr;
  uint32_t runs_first_row = 0;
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
  // after row, with kSpriteTexturePadding bytes after the last (read by the
  // rotated rows); a slot's texture serves while its OAM entry still names
  // the same tiles, size and colours.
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

  // A slot's sprite as every row sees it, false where it shows on none;
  // overrides that cannot be drawn throw.
  bool slot_shape(uint32_t slot, const ActorTransforms* transforms, SpriteSlotShape& shape) const;
  // The output columns [x_begin, x_stop) whose native x lies in the
  // slot's box and in [lower, upper); false where there are none.
  bool slot_columns(const SpriteSlotShape& shape, double lower, double upper, uint32_t width, uint32_t& x_begin,
                    uint32_t& x_stop) const;
  // Sets the shape's box_begin and box_stop for this width.
  void box_columns(SpriteSlotShape& shape, uint32_t width) const;
  // slot_columns of a shape whose box_begin and box_stop are this width's.
  bool box_columns_between(const SpriteSlotShape& shape, double lower, double upper, uint32_t width,
                           uint32_t& x_begin, uint32_t& x_stop) const;
  // The slot's run on the output row whose centre is native y hc, if any
  // (colours: room for the row); plain_columns_known: an unrotated
  // shape's x_begin and x_stop are those of this width.
  template <class Run>
  // hidden: null, or the row's blocks of 16 columns to leave out (as
  // PresentationObjectSink::hidden).
  void slot_row(const SpriteSlotShape& shape, double hc, uint32_t width, bool plain_columns_known, Run&& run,
                uint8_t* colours, const uint64_t* hidden = nullptr) const;
  // The rest of slot_row once the run [x_begin, x_stop) (not empty) of the
  // row at the shape's native y sy is known.
  template <class Run>
  void slot_run(const SpriteSlotShape& shape, double sy, uint32_t width, bool plain_columns_known, uint32_t x_begin,
                uint32_t x_stop, Run&& run, uint8_t* colours, const uint64_t* hidden) const;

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

// Off: prepare leaves the rotated shapes' box columns unknown and their
// rows search for their columns (the benchmarks compare the two).
void use_sprite_box_columns(bool on);

class SpritePresentation : public gba::GbaPpu::PresentationObjects {
 public:
  SpritePresentation(std::span<const uint8_t> vram, std::span<const uint8_t> oam, uint32_t dispcnt,
                     const ActorTransforms* transforms = nullptr);

  bool replaces(uint32_t slot) const override { return slot <= 127 && replaced[slot] == 1; }
  void row(uint32_t y, uint32_t width, uint32_t height, gba::GbaPpu::PresentationObjectSink& sink) const override;
  // Besides the columns, what every row needs of each replaced slot is
  // made once here: the rows of this size then only look at the slots
  // that show.
  void prepare(uint32_t width, uint32_t height) const override;

  SpriteRaster raster;
  std::array<uint8_t, 128> replaced{};
  const ActorTransforms* transforms = nullptr;

 private:
  // The slots prepare found, 127 down to 0, for one size and one set of
  // textures; rows of another size (or after the textures were made again,
  // or where a slot's override cannot be drawn) take every slot afresh.
  struct Prepared {
    std::vector<SpriteSlotShape> shapes;
    std::vector<uint8_t> decoded;  // the textures of entries changed since they were made
    // The rotated slots' column products, and their runs on their rows:
    // every entry is written before any is read, so they are not cleared
    // first (zeroing them took 0.27 M instructions a picture at 3240).
    std::unique_ptr<double[]> products;
    std::vector<uint8_t> texel_columns;  // the unrotated slots' column texels
    std::unique_ptr<uint32_t[]> runs;
    size_t products_room = 0, runs_room = 0;  // their sizes, kept for the next prepare
    std::vector<std::pair<uint32_t, uint32_t>> row_spans;  // each shape's first row and the row past its last
    // Bit k of row y's words: shapes[k] shows on output row y.
    std::vector<uint64_t> row_shapes;
    size_t row_words = 0;
    uint32_t width = 0, height = 0;
    uint64_t textures_id = 0;
    bool usable = false;
  };
  mutable Prepared prepared_;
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

// The parts of the run [x_begin, x_stop) (not empty) outside the hidden
// blocks of 16 columns (bit b % 64 of word b / 64 for block b), left to
// right, when all its blocks lie in one word: part(x, count) for each run
// of shown bits, clipped to the run. Each is taken off the word by one
// addition (the carry runs through it), its end where the carry stops.
template <class Part>
inline void shown_parts_in_word(const uint64_t* hidden, uint32_t x_begin, uint32_t x_stop, Part&& part) {
  const uint32_t first = x_begin >> 4, last = (x_stop - 1) >> 4, base = first & ~63u;
  uint64_t shown = ~hidden[first >> 6] & (~uint64_t{0} << (first & 63)) & (~uint64_t{0} >> (63 - (last & 63)));
  while (shown != 0) {
    const uint64_t past = shown + (shown & (~shown + 1));
    const uint32_t x = std::max(x_begin, 16 * (base + uint32_t(std::countr_zero(shown))));
    const uint32_t e = std::min(x_stop, 16 * (base + uint32_t(std::countr_zero(past))));
    part(x, e - x);
    shown &= past;
  }
}

}  // namespace sprite_detail

// What a slot's texture is made of: shape, size, colours, tiles, palette.
inline uint64_t texture_key_of(uint32_t a0, uint32_t a1, uint32_t a2) {
  return uint64_t(a0 & 0xE000) | uint64_t(a1 & 0xC000) << 16 | uint64_t(a2 & 0xF3FF) << 32 | uint64_t{1} << 63;
}

inline bool SpriteRaster::slot_shape(uint32_t i, const ActorTransforms* transforms, SpriteSlotShape& s) const {
  using namespace sprite_detail;
  const uint32_t a0 = half(oam, 8 * size_t(i)), a1 = half(oam, 8 * size_t(i) + 2), a2 = half(oam, 8 * size_t(i) + 4);
  const uint32_t shape = a0 >> 14, mode = (a0 >> 10) & 3;
  const bool affine = a0 & 0x100;
  if (shape == 3 || mode >= 2 || (!affine && (a0 & 0x200))) return false;
  const uint32_t tile_base = a2 & 0x3FF;
  if ((dispcnt & 7) >= 3 && tile_base < 512) return false;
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
  s.slot = i;
  s.a1 = a1;
  s.w = w;
  s.h = h;
  s.affine = affine;
  s.continuous = priority == 3;
  s.semi = mode == 1;
  s.own_texture = false;
  s.products = nullptr;
  s.products_count = 0;
  s.texel_columns = nullptr;
  s.box_known = false;
  s.hidden_mask[0] = s.hidden_mask[1] = 0;
  s.runs = nullptr;
  s.cx = cx;
  s.cy = cy;
  s.pa = pa;
  s.pb = pb;
  s.pc = pc;
  s.pd = pd;
  s.bw = bw;
  s.bh = bh;
  s.top = cy - bh / 2;
  s.bottom = s.top + bh;
  s.left = cx - bw / 2;
  s.right = cx + bw / 2;
  s.texture = texture_at[size_t(i)] >= 0 && texture_key[size_t(i)] == texture_key_of(a0, a1, a2)
                  ? textures.data() + texture_at[size_t(i)]
                  : nullptr;
  return true;
}

inline bool SpriteRaster::slot_columns(const SpriteSlotShape& s, double lower, double upper, uint32_t width,
                                       uint32_t& x_begin, uint32_t& x_stop) const {
  using namespace sprite_detail;
  if (lower >= upper) return false;
  const double x_lo = std::clamp(std::floor((lower - 1) * width / 240), 0.0, double(width));
  const double x_hi = std::clamp(std::ceil((upper + 1) * width / 240), 0.0, double(width));
  // The native x of output column x: it grows with x, so the columns inside
  // the sprite's box are one run.
  const double* col = columns.data();
  const bool continuous = s.continuous;
  auto native_x = [&](uint32_t x) { return continuous ? col[x] - 0.5 : double(floor_int(col[x])); };
  // The first column of [lo, hi) where past() holds (it turns true once),
  // else hi: walked to from the column whose centre lies at about native x
  // v, mostly a step or two away.
  auto first_where = [&](uint32_t lo, uint32_t hi, double v, auto&& past) {
    const double guess = std::clamp(std::ceil((v + 0.5) * width / 240 - 0.5), double(lo), double(hi));
    uint32_t x = uint32_t(guess);
    while (x > lo && past(native_x(x - 1))) --x;
    while (x < hi && !past(native_x(x))) ++x;
    return x;
  };
  x_begin = first_where(uint32_t(x_lo), uint32_t(x_hi), s.left, [&](double sx) { return s.left <= sx; });
  x_stop = first_where(x_begin, uint32_t(x_hi), s.right, [&](double sx) { return !(sx < s.right); });
  return x_begin < x_stop;
}

inline void SpriteRaster::box_columns(SpriteSlotShape& s, uint32_t width) const {
  using namespace sprite_detail;
  const double* col = columns.data();
  const bool continuous = s.continuous;
  auto native_x = [&](uint32_t x) { return continuous ? col[x] - 0.5 : double(floor_int(col[x])); };
  // Native x grows with the column: each edge is where a test turns true.
  auto first_where = [&](auto&& past) {
    uint32_t lo = 0, hi = width;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (past(native_x(mid)))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  s.box_begin = first_where([&](double sx) { return s.left <= sx; });
  s.box_stop = first_where([&](double sx) { return !(sx < s.right); });
  s.box_known = true;
}

// The first column of [lo, hi) past an edge is the first of all columns
// past it, clamped to [lo, hi]: the same run slot_columns walks to.
inline bool SpriteRaster::box_columns_between(const SpriteSlotShape& s, double lower, double upper, uint32_t width,
                                              uint32_t& x_begin, uint32_t& x_stop) const {
  if (lower >= upper) return false;
  const uint32_t lo = uint32_t(std::clamp(std::floor((lower - 1) * width / 240), 0.0, double(width)));
  const uint32_t hi = uint32_t(std::clamp(std::ceil((upper + 1) * width / 240), 0.0, double(width)));
  x_begin = std::clamp(s.box_begin, lo, hi);
  x_stop = std::clamp(s.box_stop, x_begin, hi);
  return x_begin < x_stop;
}

template <class Run>
void SpriteRaster::slot_row(const SpriteSlotShape& s, double hc, uint32_t width, bool plain_columns_known, Run&& run,
                            uint8_t* colours, const uint64_t* hidden) const {
  using namespace sprite_detail;
  const double sy = s.continuous ? hc - 0.5 : std::floor(hc);
  if (!(s.top <= sy && sy < s.bottom)) return;
  double lower = s.left, upper = s.right;
  const double dy = sy - s.cy;
  uint32_t x_begin = s.x_begin, x_stop = s.x_stop;
  if (s.affine) {
    auto narrow = [&](double p, double q, double half_size) {
      if (p == 0) return;
      const double a = s.cx + (-128 * half_size - q * dy) / p, b = s.cx + (128 * half_size - q * dy) / p;
      if (!std::isfinite(a) || !std::isfinite(b)) return;
      lower = std::max(lower, std::min(a, b) - 1);
      upper = std::min(upper, std::max(a, b) + 1);
    };
    narrow(s.pa, s.pb, s.w);
    narrow(s.pc, s.pd, s.h);
  }
  if (plain_columns_known && s.box_known) {
    if (!box_columns_between(s, lower, upper, width, x_begin, x_stop)) return;
  } else if ((s.affine || !plain_columns_known) && !slot_columns(s, lower, upper, width, x_begin, x_stop)) {
    return;
  }
  slot_run(s, sy, width, plain_columns_known, x_begin, x_stop, run, colours, hidden);
}

template <class Run>
void SpriteRaster::slot_run(const SpriteSlotShape& s, double sy, uint32_t width, bool plain_columns_known,
                            uint32_t x_begin, uint32_t x_stop, Run&& run, uint8_t* colours,
                            const uint64_t* hidden) const {
  using namespace sprite_detail;
  const uint32_t count = x_stop - x_begin;
  // The run's parts outside the hidden blocks, each sampled and handed on
  // by itself (a column's colour depends on that column alone).
  auto parts = [&](auto&& part) {
    if (hidden == nullptr) {
      part(x_begin, count);
      return;
    }
    if (x_begin >> 10 == (x_stop - 1) >> 10) {
      shown_parts_in_word(hidden, x_begin, x_stop, part);
      return;
    }
    // The first block from b on (before end) whose bit is `set`, else end.
    auto next = [&](uint32_t b, uint32_t end, bool set) {
      while (b < end) {
        const uint64_t word = (set ? hidden[b >> 6] : ~hidden[b >> 6]) >> (b & 63);
        if (word != 0) return std::min(end, b + uint32_t(std::countr_zero(word)));
        b = (b | 63) + 1;
      }
      return end;
    };
    const uint32_t end_block = ((x_stop - 1) >> 4) + 1;
    for (uint32_t x = x_begin; x < x_stop;) {
      const uint32_t shown = next(x >> 4, end_block, false);
      if (shown == end_block) break;
      x = std::max(x, 16 * shown);
      const uint32_t e = std::min(x_stop, 16 * next(shown, end_block, true));
      part(x, e - x);
      x = e;
    }
  };
  const double* col = columns.data();
  const uint8_t* texture = s.texture;
  bool own_texture = s.own_texture;
  uint8_t decoded[64 * 64 + kSpriteTexturePadding];  // the rotated rows read past a texture
  if (!texture) {  // an entry changed since the textures were made
    decode_texture(decoded, half(oam, 8 * size_t(s.slot)), s.a1, half(oam, 8 * size_t(s.slot) + 4));
    texture = decoded;
    own_texture = true;
  }
  if (!s.affine) {  // one texel row for the whole output row
    int64_t ty = floor_int(sy - s.top);
    if (s.a1 & 0x2000) ty = s.h - 1 - ty;
    if (ty < 0 || ty >= s.h) return;
    const uint8_t* texels = texture + int32_t(ty) * s.w;
    const PlainSpriteRow r{s.left, s.w, (s.a1 & 0x1000) != 0, texels};
    const SpriteKernels& kernels = sprite_kernels();
    const bool by_columns = plain_columns_known && s.texel_columns != nullptr && kernels.plain_columns_row != nullptr;
    auto plain = [&](uint8_t* out, uint32_t x, uint32_t n) {
      if (by_columns)
        kernels.plain_columns_row(out, s.texel_columns + (x - s.x_begin), n, texels);
      else
        kernels.plain_row(out, col + x, n, s.continuous, r);
    };
    if (!own_texture) {
      PlainRowMemo& m = plain_row_memos()[size_t(s.slot)];
      if (m.textures_id != textures_id || m.texels != texels || m.left != s.left || m.x_begin != x_begin ||
          m.count != count || m.width != width || m.flip != r.flip || m.continuous != s.continuous) {
        m.colours.resize(count);
        plain(m.colours.data(), x_begin, count);
        m = PlainRowMemo{textures_id, texels, s.left, x_begin, count, width, r.flip, s.continuous, std::move(m.colours)};
      }
      parts([&](uint32_t x, uint32_t n) { run(s.slot, x, n, m.colours.data() + (x - x_begin), s.semi); });
      return;
    }
    parts([&](uint32_t x, uint32_t n) {
      plain(colours, x, n);
      run(s.slot, x, n, colours, s.semi);
    });
  } else {
    const double dy = sy - s.cy;
    const AffineSpriteRow r{s.cx, s.pa, s.pc, s.pb * dy, s.pd * dy, s.w, s.h, texture};
    const SpriteKernels& kernels = sprite_kernels();  // once for the run's parts
    if (s.products != nullptr && x_begin >= s.products_begin && x_stop <= s.products_begin + s.products_count) {
      parts([&](uint32_t x, uint32_t n) {
        const double* pa_dx = s.products + (x - s.products_begin);
        kernels.affine_products_row(colours, pa_dx, pa_dx + s.products_count, n, r);
        run(s.slot, x, n, colours, s.semi);
      });
    } else {
      parts([&](uint32_t x, uint32_t n) {
        kernels.affine_row(colours, col + x, n, s.continuous, r);
        run(s.slot, x, n, colours, s.semi);
      });
    }
  }
}

template <class Run>
void SpriteRaster::row_runs(uint32_t y, uint32_t width, uint32_t height, const ActorTransforms* transforms, Run&& run,
                            const uint8_t* only) const {
  if (y >= height || width < 240 || width > 4096 || height < 160 || height > 4096) {
    throw std::invalid_argument("Unsupported sprite output dimensions");
  }
  if ((dispcnt & 0x1080) != 0x1000) return;
  if (columns_width != width) prepare_columns(width);
  const double hc = (y + 0.5) * 160.0 / height;
  uint8_t colours[4096];
  SpriteSlotShape s;
  for (int i = 127; i >= 0; --i) {
    if (only && only[i] != 1) continue;
    if (!slot_shape(uint32_t(i), transforms, s)) continue;
    slot_row(s, hc, width, false, run, colours);
  }
}

}  // namespace velt
