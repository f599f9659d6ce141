#include "game/sprites/sprite_presentation.h"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velt {


void SpriteRaster::prepare_columns(uint32_t width) const {
  columns.resize(width);
  for (uint32_t x = 0; x < width; ++x) columns[x] = (x + 0.5) * 240.0 / width;
  columns_width = width;
}

namespace {

// Eight texels of a 16-colour tile row from its four bytes at once, in one
// word: each byte's low nibble, then its high one, the palette bank's bits
// added to the nibbles that are not 0 (a texel is below 16 and the bank a
// multiple of 16 below 256, so no lane carries into the next).
inline void row_of_16_colours(uint8_t* out, const uint8_t* bytes, uint32_t colour_bank) {
  static_assert(std::endian::native == std::endian::little, "texels go out as the word's bytes, lowest first");
  uint32_t four;
  std::memcpy(&four, bytes, 4);
  uint64_t v = four;
  v = (v | v << 16) & 0x0000FFFF0000FFFFull;
  v = (v | v << 8) & 0x00FF00FF00FF00FFull;
  v = (v & 0x000F000F000F000Full) | (v & 0x00F000F000F000F0ull) << 4;
  const uint64_t shown = ((v + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7;
  v |= shown * colour_bank;
  std::memcpy(out, &v, 8);
}

}  // namespace

void SpriteRaster::decode_texture(uint8_t* out, uint32_t a0, uint32_t a1, uint32_t a2) const {
  using sprite_detail::kSizes;
  const uint32_t shape = a0 >> 14;
  const int w = kSizes[shape][a1 >> 14][0], h = kSizes[shape][a1 >> 14][1];
  const bool c256 = a0 & 0x2000;
  const uint64_t unit = c256 ? 2 : 1;
  const uint64_t stride = (dispcnt & 0x40) ? uint64_t(w / 8) * unit : 32;
  const uint64_t tile_base = a2 & 0x3FF;
  const uint32_t colour_bank = (a2 >> 12) * 16;
#if defined(__SSE2__)
  if (!c256) {
    // A whole tile at a time: its 32 bytes lie together, all in the
    // sprites' video RAM or all past it, and its 64 texels are the bytes'
    // nibbles, low first, four tile rows a register.
    const __m128i nibble = _mm_set1_epi8(0x0F), bank = _mm_set1_epi8(static_cast<char>(colour_bank));
    auto rows = [&](uint8_t* to, __m128i bytes) {
      const __m128i lo = _mm_and_si128(bytes, nibble), hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
      const __m128i pairs[2] = {_mm_unpacklo_epi8(lo, hi), _mm_unpackhi_epi8(lo, hi)};
      for (int k = 0; k < 2; ++k) {
        // The bank's bits on the texels that are not 0.
        const __m128i t =
            _mm_or_si128(pairs[k], _mm_andnot_si128(_mm_cmpeq_epi8(pairs[k], _mm_setzero_si128()), bank));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 2 * k * w), t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (2 * k + 1) * w), _mm_unpackhi_epi64(t, t));
      }
    };
    for (int ty = 0; ty < h; ty += 8) {
      for (int tx = 0; tx < w; tx += 8) {
        const uint64_t tile = tile_base + uint64_t(tx / 8) + uint64_t(ty / 8) * stride;
        const uint64_t address = 0x10000 + tile * 32;
        uint8_t* at = out + ty * w + tx;
        if (address > 0x17FFF) {
          for (int r = 0; r < 8; ++r) std::memset(at + r * w, 0, 8);
          continue;
        }
        const uint8_t* bytes = vram.data() + address;
        rows(at, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
        rows(at + 4 * w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16)));
      }
    }
    return;
  }
#endif
  // Eight texels of a tile row lie together (4 bytes of 16 colours or 8 of
  // 256, at a multiple of their size): all in the sprites' video RAM or
  // all past it, where they are 0.
  for (int ty = 0; ty < h; ++ty) {
    uint8_t* row = out + ty * w;
    for (int tx = 0; tx < w; tx += 8) {
      const uint64_t tile = tile_base + uint64_t(tx / 8) * unit + uint64_t(ty / 8) * stride;
      const uint64_t address = 0x10000 + tile * 32 + uint64_t(ty % 8) * (c256 ? 8 : 4);
      if (address > 0x17FFF) {
        std::memset(row + tx, 0, 8);
      } else if (c256) {
        std::memcpy(row + tx, vram.data() + address, 8);  // entry 0 is transparent, 0 again
      } else {
        row_of_16_colours(row + tx, vram.data() + address, colour_bank);
      }
    }
  }
}

namespace {
std::atomic<bool> g_box_columns{true};
}  // namespace

void use_sprite_box_columns(bool on) { g_box_columns.store(on, std::memory_order_relaxed); }

namespace sprite_detail {

std::array<PlainRowMemo, 128>& plain_row_memos() {
  thread_local std::array<PlainRowMemo, 128> memos;
  return memos;
}

}  // namespace sprite_detail

void SpriteRaster::prepare_textures(const uint8_t* only) {
  using namespace sprite_detail;
  static std::atomic<uint64_t> last_id{0};
  textures_id = last_id.fetch_add(1, std::memory_order_relaxed) + 1;
  textures.clear();
  texture_at.fill(-1);
  if (vram.size() < 98304 || oam.size() < 1024) return;
  size_t total = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < 128; ++i) {
      if (only && only[i] != 1) continue;
      const uint32_t a0 = half(oam, 8 * i), a1 = half(oam, 8 * i + 2), a2 = half(oam, 8 * i + 4);
      if ((a0 >> 14) == 3) continue;
      const size_t size = size_t{kSizes[a0 >> 14][a1 >> 14][0]} * kSizes[a0 >> 14][a1 >> 14][1];
      if (pass == 0) {
        total += size;
        continue;
      }
      texture_at[i] = int32_t(textures.size());
      texture_key[i] = texture_key_of(a0, a1, a2);
      textures.resize(textures.size() + size);
      decode_texture(textures.data() + texture_at[i], a0, a1, a2);
    }
    if (pass == 0) textures.reserve(total + kSpriteTexturePadding);
  }
  textures.resize(textures.size() + kSpriteTexturePadding);
}

SpritePresentation::SpritePresentation(std::span<const uint8_t> vram, std::span<const uint8_t> oam, uint32_t dispcnt,
                                       const ActorTransforms* overrides)
    : transforms(overrides) {
  raster.vram = vram;
  raster.oam = oam;
  raster.dispcnt = dispcnt;
  if (vram.size() < 98304 || oam.size() < 1024) throw std::invalid_argument("Truncated sprite memory");
  for (size_t i = 0; i < 128; ++i) {
    const uint32_t a0 = sprite_detail::half(oam, 8 * i), a2 = sprite_detail::half(oam, 8 * i + 4);
    const bool hidden = !(a0 & 0x100) && (a0 & 0x200);
    replaced[i] = ((a2 >> 10) & 3) == 3 && (a0 >> 14) != 3 && !(a0 & 0x800) && !hidden;
  }
  raster.prepare_textures(replaced.data());
}

void SpritePresentation::prepare(uint32_t width, uint32_t height) const {
  raster.prepare_columns(width);
  Prepared& p = prepared_;
  p.usable = false;
  p.shapes.clear();
  p.decoded.clear();
  p.texel_columns.clear();
  p.row_shapes.clear();
  p.row_words = 0;
  if (width < 240 || width > 4096 || height < 160 || height > 4096) return;
  p.width = width;
  p.height = height;
  p.textures_id = raster.textures_id;
  if ((raster.dispcnt & 0x1080) == 0x1000) {
    SpriteSlotShape s;
    size_t own = 0;
    for (int i = 127; i >= 0; --i) {
      if (replaced[size_t(i)] != 1) continue;
      try {
        if (!raster.slot_shape(uint32_t(i), transforms, s)) continue;
      } catch (const std::invalid_argument&) {
        // Every row meets the same error after the slots above this one.
        return;
      }
      if (!s.affine && !raster.slot_columns(s, s.left, s.right, width, s.x_begin, s.x_stop)) continue;
      if (s.texture == nullptr) own += size_t{64} * 64;
      p.shapes.push_back(s);
    }
    // Entries changed since the textures were made are decoded once, not
    // on every row.
    p.decoded.resize(own + kSpriteTexturePadding);  // the rotated rows read past a texture
    size_t at = 0;
    for (SpriteSlotShape& s : p.shapes) {
      if (s.texture != nullptr) continue;
      const size_t slot = 8 * size_t(s.slot);
      raster.decode_texture(p.decoded.data() + at, sprite_detail::half(raster.oam, slot), s.a1,
                            sprite_detail::half(raster.oam, slot + 4));
      s.texture = p.decoded.data() + at;
      s.own_texture = true;
      at += size_t{64} * 64;
    }
    // What the rotated rows multiply along each column is the same on all
    // of a slot's rows: made here once, over the columns of its box (a
    // row's columns lie inside them).
    size_t products = 0;
    for (SpriteSlotShape& s : p.shapes) {
      uint32_t begin = 0, stop = 0;
      if (s.affine && g_box_columns.load(std::memory_order_relaxed)) raster.box_columns(s, width);
      if (!s.affine || !raster.slot_columns(s, s.left, s.right, width, begin, stop)) continue;
      s.products_begin = begin;
      s.products_count = stop - begin;
      products += 2 * size_t{s.products_count};
    }
    // The blocks that hold all of a slot's runs: its box's columns, or an
    // unrotated slot's own.
    for (SpriteSlotShape& s : p.shapes) {
      const bool known = s.affine ? s.box_known : true;
      const uint32_t begin = s.affine ? s.box_begin : s.x_begin, stop = s.affine ? s.box_stop : s.x_stop;
      const uint32_t first = begin / 16, last = (stop - 1) / 16;
      if (!known || begin >= stop || last / 64 > first / 64 + 1) continue;
      s.hidden_word[0] = s.hidden_word[1] = first / 64;
      s.hidden_mask[0] = ~uint64_t{0} << (first % 64);
      if (last / 64 == first / 64) {
        s.hidden_mask[0] &= ~uint64_t{0} >> (63 - last % 64);
      } else {
        s.hidden_word[1] = last / 64;
        s.hidden_mask[1] = ~uint64_t{0} >> (63 - last % 64);
      }
    }
    if (products > p.products_room) {
      p.products = std::make_unique_for_overwrite<double[]>(products);
      p.products_room = products;
    }
    double* made = p.products.get();
    for (SpriteSlotShape& s : p.shapes) {
      if (!s.affine || s.products_count == 0) continue;
      for (uint32_t k = 0; k < s.products_count; ++k) {
        const double dx = sprite_native_x(raster.columns[s.products_begin + k], s.continuous) - s.cx;
        made[k] = s.pa * dx;
        made[s.products_count + k] = s.pc * dx;
      }
      s.products = made;
      made += 2 * size_t{s.products_count};
    }
    // So are the texels along an unrotated slot's rows, where the row
    // build takes them so.
    if (sprite_kernels().plain_columns_row != nullptr) {
      size_t texels = 0;
      for (const SpriteSlotShape& s : p.shapes)
        if (!s.affine) texels += s.x_stop - s.x_begin;
      p.texel_columns.resize(texels);
      uint8_t* at = p.texel_columns.data();
      for (SpriteSlotShape& s : p.shapes) {
        if (s.affine) continue;
        const PlainSpriteRow r{s.left, s.w, (s.a1 & 0x1000) != 0, nullptr};
        plain_sprite_columns(at, raster.columns.data() + s.x_begin, s.x_stop - s.x_begin, s.continuous, r);
        s.texel_columns = at;
        at += s.x_stop - s.x_begin;
      }
    }
    // Which shapes each row meets, found here once: a row then looks at
    // those alone, not at every shape's box (most are not on it). A shape's
    // native y grows with the row, so its rows are one run, bounded where
    // the row's own test turns.
    p.row_words = (p.shapes.size() + 63) / 64;
    p.row_shapes.assign(p.row_words * height, 0);
    auto& row_spans = p.row_spans;
    row_spans.resize(p.shapes.size());
    for (size_t k = 0; k < p.shapes.size(); ++k) {
      const SpriteSlotShape& s = p.shapes[k];
      auto below = [&](uint32_t y, double v) {
        const double hc = (y + 0.5) * 160.0 / height;
        return (s.continuous ? hc - 0.5 : std::floor(hc)) < v;
      };
      // The first row whose native y is not below v, else height: walked
      // to from the row about there, mostly a step or none away.
      auto first_not_below = [&](double v) {
        const double guess = std::ceil((v + 0.5) * height / 160 - 0.5);
        uint32_t y = guess > 0 ? (guess < height ? uint32_t(guess) : height) : 0;
        while (y > 0 && !below(y - 1, v)) --y;
        while (y < height && below(y, v)) ++y;
        return y;
      };
      const uint64_t bit = uint64_t{1} << (k % 64);
      const uint32_t first = first_not_below(s.top), stop = first_not_below(s.bottom);
      for (uint32_t y = first; y < stop; ++y) p.row_shapes[size_t(y) * p.row_words + k / 64] |= bit;
      row_spans[k] = {first, stop};
    }
    // A rotated shape's run on each of its rows, narrowed for four rows at
    // once where the build can, not row by row with six divisions each.
    if (const auto affine_runs = sprite_kernels().affine_runs) {
      size_t total = 0;
      for (size_t k = 0; k < p.shapes.size(); ++k)
        if (p.shapes[k].affine && p.shapes[k].box_known) total += row_spans[k].second - row_spans[k].first;
      if (total > p.runs_room) {
        p.runs = std::make_unique_for_overwrite<uint32_t[]>(total);
        p.runs_room = total;
      }
      uint32_t* made = p.runs.get();
      for (size_t k = 0; k < p.shapes.size(); ++k) {
        SpriteSlotShape& s = p.shapes[k];
        if (!s.affine || !s.box_known) continue;
        const auto [first, stop] = row_spans[k];
        const AffineRunShape shape{s.cx, s.cy, s.pa, s.pb, s.pc, s.pd, double(s.w), double(s.h),
                                   s.left, s.right, s.top, s.bottom, s.box_begin, s.box_stop, s.continuous};
        affine_runs(made, first, stop - first, width, height, shape);
        s.runs = made;
        s.runs_first_row = first;
        made += stop - first;
      }
    }
  }
  p.usable = true;
}

void SpritePresentation::row(uint32_t y, uint32_t width, uint32_t height,
                             gba::GbaPpu::PresentationObjectSink& sink) const {
  auto run = [&](uint32_t slot, uint32_t x, uint32_t count, const uint8_t* colours, bool semi) {
    sink.samples(x, count, slot, colours, semi);
  };
  const Prepared& p = prepared_;
  if (!p.usable || p.width != width || p.height != height || p.textures_id != raster.textures_id ||
      raster.columns_width != width) {
    raster.row_runs(y, width, height, transforms, run, replaced.data());
    return;
  }
  if (y >= height) throw std::invalid_argument("Unsupported sprite output dimensions");
  const double hc = (y + 0.5) * 160.0 / height;
  uint8_t colours[4096];
  // The shapes off this row are passed over without a call each.
  const double sy_continuous = hc - 0.5, sy_native = std::floor(hc);
  const uint64_t* on = p.row_shapes.data() + size_t(y) * p.row_words;
  const uint64_t* const hidden = sink.hidden;
  for (size_t word = 0; word < p.row_words; ++word) {
    for (uint64_t bits = on[word]; bits != 0; bits &= bits - 1) {
      const SpriteSlotShape& s = p.shapes[64 * word + size_t(std::countr_zero(bits))];
      const double sy = s.continuous ? sy_continuous : sy_native;
      uint32_t run_word = 0;
      if (s.runs != nullptr) {
        run_word = s.runs[y - s.runs_first_row];
        if (run_word == 0) continue;
      } else if (!(s.top <= sy && sy < s.bottom)) {
        continue;
      }
      // Every column the row's run may take hidden: no part of it would go
      // out (checked here, so that slot_row's code stays as it is).
      const uint64_t m0 = s.hidden_mask[0], m1 = s.hidden_mask[1];
      if (hidden != nullptr && m0 != 0 && (hidden[s.hidden_word[0]] & m0) == m0 && (hidden[s.hidden_word[1]] & m1) == m1)
        continue;
      // An unrotated shape's run is its prepared columns on every row it is
      // on: slot_row would find them again.
      if (run_word != 0)
        raster.slot_run(s, sy, width, true, run_word & 0xFFFF, run_word >> 16, run, colours, hidden);
      else if (!s.affine)
        raster.slot_run(s, sy, width, true, s.x_begin, s.x_stop, run, colours, hidden);
      else
        raster.slot_row(s, hc, width, true, run, colours, hidden);
    }
  }
}

}  // namespace velt
