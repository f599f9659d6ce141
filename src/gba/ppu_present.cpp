#include "gba/ppu_present.h"

#include "gba/ppu_present_kernels.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gba::ppu {

namespace {

// The replaced sprites' samples of one band into the scratch's fine records.
// Sprites form one layer, as on the native lines: each pixel keeps its
// nearest replaced-sprite sample only. covered (null: not wanted) marks the
// native columns where one shows.
class FineObjects final : public GbaPpu::PresentationObjectSink {
 public:
  FineObjects(uint32_t width, const uint8_t* oam, PresentationObjectScratch& scratch, bool* covered)
      : width_(width), scratch_(scratch), covered_(covered) {
    for (unsigned slot = 0; slot < 128; ++slot)
      depth_[slot] = pixel::depth(pixel::sprite_key((load16(oam + slot * 8 + 4) >> 10) & 3u, slot)) | 256;
  }

  ~FineObjects() { end_row(); }

  void set_row_offset(uint32_t offset) {
    end_row();
    row_offset_ = offset;
  }

  void sample(uint32_t x, uint32_t slot, uint32_t index, bool semi_transparent) override {
    if (index < 1 || index > 255 || slot > 127 || x >= width_ || !scratch_.replaced[slot]) return;
    row_lo_ = std::min(row_lo_, x);
    row_hi_ = std::max(row_hi_, x + 1);
    put(x, (depth_[slot] + index) | (semi_transparent ? pixel::kSemiTransparent : 0));
  }

  void samples(uint32_t x, uint32_t count, uint32_t slot, const uint8_t* indices, bool semi_transparent) override {
    if (slot > 127 || x >= width_ || !scratch_.replaced[slot]) return;
    count = std::min(count, width_ - x);
    if (count == 0) return;
    row_lo_ = std::min(row_lo_, x);
    row_hi_ = std::max(row_hi_, x + count);
    const uint32_t base = depth_[slot] | (semi_transparent ? pixel::kSemiTransparent : 0);
    // Out of line: with the columns' marks inlined, every run saved and
    // restored the registers they take.
    if (covered_ != nullptr) return covered_samples(x, count, indices, base);
    // put() of every shown sample.
    sprite_run_(scratch_.fine.data() + row_offset_ + x, indices, count, base);
  }

 private:
  void put(uint32_t x, uint32_t candidate) {
    if (covered_ != nullptr) covered_[scratch_.native_of[x]] = true;
    uint32_t& rec = scratch_.fine[x + row_offset_];
    // A second sample of the same sprite at the same pixel is dropped.
    if ((candidate >> pixel::kDepthShift) == (rec >> pixel::kDepthShift)) return;
    rec = candidate < rec ? candidate : rec;
  }
  [[gnu::noinline]] void covered_samples(uint32_t x, uint32_t count, const uint8_t* indices, uint32_t base) {
    mark_covered(x, count, indices);
    sprite_run_(scratch_.fine.data() + row_offset_ + x, indices, count, base);
  }
  // The native columns under the shown samples of a run, one column at a
  // time: mostly its first sample shows.
  void mark_covered(uint32_t x, uint32_t count, const uint8_t* indices) {
    const uint32_t end = x + count;
    for (uint32_t c = scratch_.native_of[x], last = scratch_.native_of[end - 1]; c <= last; ++c) {
      if (covered_[c]) continue;
      const uint32_t from = std::max(scratch_.column_begin[c], x), to = std::min(scratch_.column_begin[c + 1], end);
      for (uint32_t k = from; k < to; ++k) {
        if (indices[k - x] != 0) {
          covered_[c] = true;
          break;
        }
      }
    }
  }
  // The span of the row samples reached, emptied again for the next band.
  void end_row() {
    if (row_lo_ < row_hi_) {
      scratch_.touched.push_back(row_offset_ + row_lo_);
      scratch_.touched.push_back(row_offset_ + row_hi_);
    }
    row_lo_ = UINT32_MAX;
    row_hi_ = 0;
  }

  uint32_t width_;
  // Looked up once a band: the build's choice sits behind a guarded static.
  void (*const sprite_run_)(uint32_t*, const uint8_t*, uint32_t, uint32_t) = present_kernels().sprite_run;
  uint32_t row_offset_ = 0;
  uint32_t row_lo_ = UINT32_MAX, row_hi_ = 0;
  PresentationObjectScratch& scratch_;
  bool* covered_;
  uint32_t depth_[128];  // each slot's depth, with the sprite palette's offset
};

void prepare(PresentationObjectScratch& scratch, uint32_t width, const GbaPpu::PresentationObjects* objects) {
  if (scratch.width != width) {
    scratch.width = width;
    for (uint32_t x = 0; x <= static_cast<uint32_t>(kLineWidth); ++x)
      scratch.column_begin[x] = (x * width + 119) / kLineWidth;
    scratch.native_of.resize(width);
    for (uint32_t k = 0; k < width; ++k)
      scratch.native_of[k] = static_cast<uint16_t>((2 * k + 1) * kLineWidth / (2 * width));
    const uint32_t blocks = width / 16;
    scratch.block_first.resize(blocks);
    scratch.block_ones.resize(blocks);
    scratch.block_spans_fit = true;
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t first = scratch.native_of[16 * b], count = scratch.native_of[16 * b + 15] - first + 1;
      scratch.block_first[b] = static_cast<uint16_t>(first);
      scratch.block_spans_fit &= count <= 8;
      scratch.block_ones[b] = count <= 8 ? 0x0101010101010101u >> (8 * (8 - count)) : 0;
    }
  }
  scratch.objects = objects;
  scratch.prepared = true;
  for (unsigned slot = 0; slot < 128; ++slot) scratch.replaced[slot] = objects != nullptr && objects->replaces(slot);
}

std::atomic<bool> g_hiding{true};
std::atomic<bool> g_whole_column_passes{true};
std::atomic<bool> g_shared_record_rows{true};
std::atomic<bool> g_front_record_uniform{true};
std::atomic<bool> g_gates_uniform{true};

// A record's sprite bit (clear for a sprite) and first-target flag: the
// record is a first-target sprite where these two bits are the flag alone.
constexpr uint32_t kSpriteOrFirst = (0x80u << pixel::kDepthShift) | pixel::kFirstTarget;

// A band's rows: at most ceil(4096 / 160) of a picture 4096 high.
constexpr uint32_t kMaxBandRows = 26;


// What may hide the replaced sprites on a line without alpha blending:
// the nearest shown replacement layer when it is in front of all of them,
// and the depth key of the nearest replaced sprite (native records nearer
// than that hide them too).
struct SpriteCover {
  bool any = false;  // false: nothing hides them (alpha blending)
  const uint8_t* front = nullptr;
  unsigned front_bg = 0;
  uint32_t front_key = 0;
  uint32_t sprite_key = 0x3FF;
};

SpriteCover sprite_cover(uint16_t dispcnt, const uint8_t* io, const uint8_t* oam, const Effects& e,
                         const GbaPpu::PresentationBackgrounds& backgrounds, const PresentationObjectScratch& scratch) {
  SpriteCover c;
  if (e.mode == 1) return c;
  c.any = true;
  for (unsigned slot = 0; slot < 128; ++slot) {
    if (!scratch.replaced[slot]) continue;
    const uint32_t key = static_cast<uint32_t>(pixel::sprite_key((load16(oam + slot * 8 + 4) >> 10) & 3u, slot));
    c.sprite_key = std::min(c.sprite_key, key);
  }
  int best = -1;
  uint32_t best_key = 0;
  for (unsigned bg = 0; bg < 4; ++bg) {
    if (backgrounds.layers[bg] == nullptr || !(dispcnt & (0x100u << bg))) continue;
    const uint32_t key = static_cast<uint32_t>(pixel::background_key(load16(io + 8 + 2 * bg) & 3u, bg));
    if (best < 0 || key < best_key) {
      best = static_cast<int>(bg);
      best_key = key;
    }
  }
  if (best >= 0 && best_key < c.sprite_key) {
    c.front = backgrounds.layers[static_cast<unsigned>(best)];
    c.front_bg = static_cast<unsigned>(best);
    c.front_key = best_key;
  }
  return c;
}

// 1 when none of the 16 bytes at p is zero, else 0.
inline uint64_t all_set16(const uint8_t* p) {
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  constexpr uint64_t kLow = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  return ((((a - kLow) & ~a) | ((b - kLow) & ~b)) & kHigh) == 0 ? 1u : 0u;
}

#if defined(__SSE2__)
// Bit b (b < 4): none of the 16 bytes of block b at p is zero. Each block's
// zero bytes are folded by saturating packs, which keep a nonzero lane
// nonzero, down to one byte a block.
inline uint64_t all_set4x16(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  auto zeros = [&](int b) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b)), zero);
  };
  const __m128i halves = _mm_packs_epi16(_mm_packs_epi16(zeros(0), zeros(1)), _mm_packs_epi16(zeros(2), zeros(3)));
  const __m128i quarters = _mm_packs_epi16(halves, halves);
  const __m128i blocks = _mm_packs_epi16(quarters, quarters);
  return static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(blocks, zero)) & 0xF);
}

// The same for 16 blocks (bit b for block b < 16): four folds bring them
// down to a byte each, in order.
inline uint64_t all_set16x16(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  auto zeros = [&](int b) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b)), zero);
  };
  auto halves = [&](int b) { return _mm_packs_epi16(zeros(b), zeros(b + 1)); };
  auto quarters = [&](int b) { return _mm_packs_epi16(halves(b), halves(b + 2)); };
  auto eighths = [&](int b) { return _mm_packs_epi16(quarters(b), quarters(b + 4)); };
  const __m128i blocks = _mm_packs_epi16(eighths(0), eighths(8));
  return static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(blocks, zero)));
}
#endif

}  // namespace

// Without branches: which blocks are hidden follows the picture, which no
// predictor follows.
void presentation_hidden_blocks(uint64_t* hidden, const uint8_t* layer_row, const uint64_t* block_open,
                                uint32_t full_blocks) {
  // The AVX2 build's wherever the renderers run a faster build than the
  // baseline (the AVX-512 builds have none of their own).
  if (&present_kernels() != &baseline_present_kernels())
    if (const HiddenBlocksFn avx2 = avx2_hidden_blocks()) return avx2(hidden, layer_row, block_open, full_blocks);
  for (uint32_t word = 0; word < kMaxHiddenWords; ++word) {
    hidden[word] = 0;
    if (block_open[word] == 0) continue;
    uint64_t bits = 0;
    const uint32_t first = 64 * word, end = std::min(full_blocks, first + 64);
    uint32_t b = first;
#if defined(__SSE2__)
    for (; b + 16 <= end; b += 16) bits |= all_set16x16(layer_row + 16 * b) << (b - first);
    for (; b + 4 <= end; b += 4) bits |= all_set4x16(layer_row + 16 * b) << (b - first);
#endif
    for (; b < end; ++b) bits |= all_set16(layer_row + 16 * b) << (b - first);
    hidden[word] = bits & block_open[word];
  }
}

namespace {

inline uint32_t rgb_of(uint16_t bgr) {
  return expand5(bgr & 31) | (static_cast<uint32_t>(expand5((bgr >> 5) & 31)) << 8) |
         (static_cast<uint32_t>(expand5((bgr >> 10) & 31)) << 16);
}
inline void put_rgb(uint8_t* p, uint32_t rgb) {
  p[0] = static_cast<uint8_t>(rgb);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb >> 16);
}

// rows output rows of stride bytes from first, each native column x's
// colour over its output columns column_begin[x] .. column_begin[x + 1] - 1.
// The first row is drawn four bytes a pixel (the next pixel overwrites the
// fourth), the others are copies.
void put_native_band(uint8_t* first, size_t stride, uint32_t rows, const uint32_t* native_rgb,
                     const uint32_t* column_begin) {
  const uint32_t last = column_begin[kLineWidth] - 1;
  for (int x = 0; x < kLineWidth; ++x) {
    const uint32_t end = std::min(column_begin[x + 1], last);
    for (uint32_t k = column_begin[x]; k < end; ++k) store32(first + 3 * k, native_rgb[x]);
  }
  put_rgb(first + 3 * last, native_rgb[kLineWidth - 1]);
  for (uint32_t j = 1; j < rows; ++j) std::memcpy(first + j * stride, first, stride);
}

// The brightness change of composition rule 2 on one first-target colour.
uint16_t brighten(uint16_t colour, const Effects& e) {
  const uint32_t first = pixel::kDirect | pixel::kFirstTarget | colour;
  return compose_pixel(first, pixel::kEmptySecond, e, nullptr);
}

// The tables of every palette entry, made again only when the palette or
// the effects changed since the last line.
void refresh_colour_tables(PresentationColourTables& t, const uint8_t* palette, const Effects& e) {
  const bool same_effects = t.effects.mode == e.mode && t.effects.brightness == e.brightness && t.effects.evy == e.evy;
  if (t.built && same_effects && std::memcmp(t.palette, palette, sizeof t.palette) == 0) return;
  std::memcpy(t.palette, palette, sizeof t.palette);
  t.effects = e;
  t.built = true;
  for (int i = 0; i < 512; ++i) {
    const uint16_t c = load16(palette + 2 * i);
    t.colours[i] = rgb_of(c);
    t.colours[512 + i] = e.brightness ? rgb_of(brighten(c, e)) : t.colours[i];
  }
  for (int i = 0; i < 1024; ++i)
    for (int c = 0; c < 3; ++c) t.planes[c][i] = static_cast<uint8_t>(t.colours[i] >> (8 * c));
}

}  // namespace

uint64_t next_presentation_picture() {
  static std::atomic<uint64_t> pictures{0};
  return pictures.fetch_add(1, std::memory_order_relaxed) + 1;
}

void use_presentation_hiding(bool on) { g_hiding.store(on, std::memory_order_relaxed); }
void use_whole_column_passes(bool on) { g_whole_column_passes.store(on, std::memory_order_relaxed); }
void use_shared_record_rows(bool on) { g_shared_record_rows.store(on, std::memory_order_relaxed); }
void use_uniform_front_records(bool on) { g_front_record_uniform.store(on, std::memory_order_relaxed); }
void use_uniform_row_gates(bool on) { g_gates_uniform.store(on, std::memory_order_relaxed); }

void render_presentation_line(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette,
                              const GbaPpu::PresentationBackgrounds& backgrounds, PresentationObjectScratch& scratch,
                              const LineCaches* caches) {
  if (line >= static_cast<uint32_t>(kLineCount)) return;
  const uint32_t width = backgrounds.width;
  const uint32_t height = backgrounds.height;
  if (line == 0 || !scratch.prepared || scratch.width != width || scratch.objects != backgrounds.objects)
    prepare(scratch, width, backgrounds.objects);
  const uint32_t row_begin = (line * height + 79) / kLineCount;
  const uint32_t row_end = ((line + 1) * height + 79) / kLineCount;
  const size_t stride = static_cast<size_t>(width) * 3;
  if (dispcnt & 0x80) {
    for (uint32_t j = row_begin; j < row_end; ++j) std::memset(out + j * stride, 0xFF, stride);
    return;
  }
  const SpriteLineIndex* index = caches ? &caches->sprites : nullptr;
  const int y = static_cast<int>(line);
  const uint16_t mosaic_reg = load16(io + 0x4C);
  SlackLine<uint8_t, kLineWidth> mask_line;
  uint8_t* mask = mask_line.get();
  bool obj_flags[kLineWidth];
  LineTargets targets;
  targets.effects = decode_effects(io);
  const Effects& e = targets.effects;
  targets.mask =
      line_window_mask(mask, obj_flags, decode_windows(dispcnt, io), y, dispcnt, vram, oam, mosaic_reg, index);
  auto mask_at = [&](int x) -> uint8_t { return targets.mask ? mask[x] : 0x3F; };

  // The native layers, without the replaced ones. The records are kept
  // once without sprites, for pixels where a replaced sprite joins the
  // sprite layer, and once with them.
  const bool sprites_on = (dispcnt & 0x1000) != 0;
  SlackLine<uint32_t, kLineWidth> sprite_line;
  uint32_t* sprites = sprite_line.get();
  if (sprites_on) {
    std::fill(sprites, sprites + kLineWidth, pixel::kNone);
    SpriteSlotOptions options;
    options.skip = scratch.replaced;
    draw_sprite_layer(sprites, y, dispcnt, vram, oam, decode_mosaic(mosaic_reg), 0, kLineWidth, index,
                      backgrounds.objects != nullptr ? &options : nullptr);
  }
  SlackLine<uint32_t, kLineWidth> base_top_line, base_second_line;
  uint32_t* base_top = base_top_line.get();
  uint32_t* base_second = base_second_line.get();
  init_records(base_top, base_second, kLineWidth, targets);
  BackgroundPass passes[4];
  BackgroundPass kept[4];
  const int all = background_passes(dispcnt, io, passes);
  int n = 0;
  for (int p = 0; p < all; ++p)
    if (backgrounds.layers[passes[p].bg] == nullptr) kept[n++] = passes[p];
  uint32_t layer[kLineWidth];
  draw_line_backgrounds(base_top, base_second, targets, kept, n, y, dispcnt, io, vram, 0, kLineWidth, layer,
                        backgrounds.suppress_providers == 0);
  uint32_t top[kLineWidth], second[kLineWidth];
  std::memcpy(top, base_top, sizeof top);
  std::memcpy(second, base_second, sizeof second);
  if (sprites_on) merge_sprite_layer(top, second, sprites, kLineWidth, targets);

  // Replaced sprites of this band. Which columns show one only spares the
  // composer work (where no sprite was sampled the fine records stay
  // empty, which every pass takes as no sprite), and only lines with
  // columns for the composer use it: alpha mode, or a native top that is a
  // first-target sprite.
  const bool fine_on = backgrounds.objects != nullptr && sprites_on;
  const bool whole_passes = g_whole_column_passes.load(std::memory_order_relaxed);
  bool composer_line = e.mode == 1;
  if (whole_passes) {
    // All columns, without a branch each: a first-target sprite on top is rare.
    uint32_t blends = 0;
    for (int x = 0; x < kLineWidth; ++x)
      blends |= static_cast<uint32_t>((top[x] & kSpriteOrFirst) == pixel::kFirstTarget);
    composer_line |= blends != 0;
  } else {
    for (int x = 0; x < kLineWidth && !composer_line; ++x)
      composer_line = pixel::is_sprite(top[x]) && (top[x] & pixel::kFirstTarget);
  }
  bool covered[kLineWidth] = {};
  // Blocks of 16 output columns of a row where no replaced sprite can
  // change a colour, left out of the sampling: without alpha blending a
  // sampled sprite that is not the top record counts only as the second
  // under a semi-transparent sprite on top, and there the nearer record
  // counts. Either every column of the block has a native record nearer
  // than every replaced sprite (then on all the band's rows), or the front
  // replacement layer shows on every pixel of the block and is nearer than
  // the replaced sprites and than everything native there.
  uint64_t hidden[kMaxHiddenWords] = {};
  uint64_t block_open[kMaxHiddenWords] = {}, block_native[kMaxHiddenWords] = {};
  const uint32_t full_blocks = width / 16;
  SpriteCover cover;
  bool hiding = false;
  // Of each row, the blocks where the front replacement layer alone
  // shows (hidden by it): the row pass takes their colours from it alone.
  uint64_t front_rows[kMaxBandRows][kMaxHiddenWords];
  if (fine_on && g_hiding.load(std::memory_order_relaxed)) cover = sprite_cover(dispcnt, io, oam, e, backgrounds, scratch);
  if (cover.any) {
    // Without branches, which follow the picture.
    bool column_open[kLineWidth], column_native[kLineWidth];
    const bool front_on = cover.front != nullptr;
    const unsigned front_bg = cover.front_bg;
    const uint32_t front_key = cover.front_key, sprite_key = cover.sprite_key;
    if (whole_passes && !targets.mask) {
      for (int x = 0; x < kLineWidth; ++x) {
        const uint32_t native = base_top[x] >> pixel::kDepthShift;
        column_native[x] = native < sprite_key;
        column_open[x] = front_on & (native > front_key);
      }
    } else {
      for (int x = 0; x < kLineWidth; ++x) {
        const uint32_t native = base_top[x] >> pixel::kDepthShift;
        column_native[x] = native < sprite_key;
        column_open[x] = front_on & (((mask_at(x) >> front_bg) & 1) != 0) & (native > front_key);
      }
    }
    if (sprites_on)
      for (int x = 0; x < kLineWidth; ++x) column_open[x] &= (sprites[x] >> pixel::kDepthShift) > front_key;
    bool any_open = false;
    if (whole_passes && scratch.block_spans_fit) {
      // A block's columns as one word of bytes (bit 0 open, bit 1 native),
      // those past its span masked off.
      uint8_t column_bits[kLineWidth + 8] = {};
      for (int x = 0; x < kLineWidth; ++x)
        column_bits[x] = static_cast<uint8_t>(column_open[x] | (column_native[x] << 1));
      // A word of blocks at a time, its bits gathered in registers.
      uint64_t opens = 0, natives = 0;
      for (uint32_t first = 0; first < full_blocks; first += 64) {
        const uint32_t end = std::min(full_blocks, first + 64);
        uint64_t open_bits = 0, native_bits = 0;
        for (uint32_t b = first; b < end; ++b) {
          uint64_t v;
          std::memcpy(&v, column_bits + scratch.block_first[b], 8);
          const uint64_t ones = scratch.block_ones[b];
          open_bits |= uint64_t{(v & ones) == ones} << (b - first);
          native_bits |= uint64_t{((v >> 1) & ones) == ones} << (b - first);
        }
        block_open[first >> 6] = open_bits;
        block_native[first >> 6] = native_bits;
        opens |= open_bits;
        natives |= native_bits;
      }
      any_open = opens != 0;
      hiding |= natives != 0;
    } else {
      for (uint32_t b = 0; b < full_blocks; ++b) {
        bool open = true, native = true;
        for (uint32_t c = scratch.native_of[16 * b], last = scratch.native_of[16 * b + 15]; c <= last; ++c) {
          open &= column_open[c];
          native &= column_native[c];
        }
        block_open[b >> 6] |= uint64_t{open} << (b & 63);
        block_native[b >> 6] |= uint64_t{native} << (b & 63);
        any_open |= open;
        hiding |= native;
      }
    }
    if (!any_open) cover.front = nullptr;
    hiding |= cover.front != nullptr;
    std::memcpy(hidden, block_native, sizeof hidden);
  }
  if (fine_on) {
    // The AVX2 build's where the renderers run a faster one, as for the
    // hidden blocks.
    const EmptyRecordsFn empty = &present_kernels() != &baseline_present_kernels() ? avx2_empty_records() : nullptr;
    for (size_t i = 0; i + 1 < scratch.touched.size(); i += 2) {
      uint32_t* const from = scratch.fine.data() + scratch.touched[i];
      const uint32_t count = scratch.touched[i + 1] - scratch.touched[i];
      if (empty != nullptr)
        empty(from, count);
      else
        std::fill(from, from + count, pixel::kNone);
    }
    scratch.touched.clear();
    const size_t need = static_cast<size_t>(row_end - row_begin) * width;
    if (scratch.fine.size() < need) scratch.fine.resize(need, pixel::kNone);
    FineObjects sink(width, oam, scratch, composer_line ? covered : nullptr);
    // The front layer's rows already scanned by their maker are not read again.
    const bool front_scanned = backgrounds.scanned_blocks != nullptr && cover.front == backgrounds.scanned_layer;
    for (uint32_t j = row_begin; j < row_end; ++j) {
      sink.set_row_offset((j - row_begin) * width);
      if (cover.front != nullptr) {
        if (front_scanned) {
          const uint64_t* const set = backgrounds.scanned_blocks + static_cast<size_t>(j) * kMaxHiddenWords;
          for (uint32_t word = 0; word < kMaxHiddenWords; ++word) hidden[word] = set[word] & block_open[word];
        } else {
          presentation_hidden_blocks(hidden, cover.front + static_cast<size_t>(j) * width, block_open, full_blocks);
        }
        if (j - row_begin < kMaxBandRows) std::memcpy(front_rows[j - row_begin], hidden, sizeof hidden);
        for (uint32_t word = 0; word < kMaxHiddenWords; ++word) hidden[word] |= block_native[word];
      }
      if (hiding) sink.hidden = hidden;
      backgrounds.objects->row(j, width, height, sink);
    }
  }

  // Replacement layers shown on this line: enabled and present.
  unsigned shown[4];
  int shown_count = 0;
  for (unsigned bg = 0; bg < 4; ++bg)
    if (backgrounds.layers[bg] != nullptr && (dispcnt & (0x100u << bg))) shown[shown_count++] = bg;

  // The native colour of every column.
  // A byte past the colours: each column's are read as one word.
  uint8_t native_row[kLineWidth * 3 + 1];
  native_row[kLineWidth * 3] = 0;
  compose_line(native_row, top, second, kLineWidth, e, palette, caches ? &caches->palette : nullptr);
  uint32_t native_rgb[kLineWidth];
  for (int x = 0; x < kLineWidth; ++x) native_rgb[x] = load32(native_row + 3 * x) & 0xFFFFFFu;

  // Without replaced sprites or replacement layers every output pixel
  // takes its native column's colour (the composer gives just that), so
  // the band's rows are alike.
  if (!fine_on && shown_count == 0) {
    if (row_begin < row_end)
      put_native_band(out + row_begin * stride, stride, row_end - row_begin, native_rgb, scratch.column_begin);
    return;
  }

  // Without alpha mode and without a native sprite that may blend or change
  // at the top, a pixel without a replaced sprite takes the nearest opaque
  // replacement layer in front of the native top, from colour tables of
  // the palette. Other pixels go through the composer, which takes the same
  // tables for a top that cannot blend.
  const bool tables = e.mode != 1 && (shown_count > 0 || fine_on);
  if (tables) refresh_colour_tables(scratch.tables, palette, e);
  const uint32_t* plain = scratch.tables.colours;
  const uint32_t* lit = scratch.tables.colours + 512;
  // What each column's pixels need, made once for the band. Columns on the
  // tables (c.tables) go through the row pass; the others, which only
  // exist where the tables are not used at all or where the native top is
  // a sprite that may blend, through the composer.
  // The replacement layers a column's window lets through, with their
  // records, depend on nothing but its window bits of the shown layers and
  // of the colour effects, so the columns share a few views (mostly one),
  // each made when a column first needs it.
  struct View {
    const uint8_t* active[4];  // replacement layers the window lets through
    uint32_t layer_record[4];  // each one's record but for its palette entry
    uint32_t record_of[4];     // each shown layer's record, pixel::kNone where masked
    int active_count = 0;
  };
  struct Column {
    uint8_t view = 0;  // the window bits that make the view
    bool fine_shows = false;
    bool tables = false;
    bool native = false;  // off the tables: nothing finer can show
  };
  // Each shown layer's record but for its palette entry and for the
  // first-target flag, which the window may take away, and that flag.
  uint32_t shown_base[4], shown_first[4];
  for (int q = 0; q < shown_count; ++q) {
    const unsigned bg = shown[q];
    const unsigned priority = load16(io + 8 + 2 * bg) & 3u;
    shown_base[q] =
        pixel::depth(pixel::background_key(priority, bg)) | (((e.second_mask >> bg) & 1) ? pixel::kSecondTarget : 0);
    shown_first[q] = ((e.first_mask >> bg) & 1) ? pixel::kFirstTarget : 0;
  }
  uint8_t view_bits = 0x20;
  for (int q = 0; q < shown_count; ++q) view_bits |= static_cast<uint8_t>(1u << shown[q]);
  View views[64];
  uint64_t views_made = 0;
  auto make_view = [&](uint8_t m) {
    View& v = views[m];
    for (int q = 0; q < shown_count; ++q) {
      v.record_of[q] = pixel::kNone;
      if (!((m >> shown[q]) & 1)) continue;
      const uint32_t record = shown_base[q] | ((m & 0x20) ? shown_first[q] : 0);
      v.record_of[q] = record;
      v.layer_record[v.active_count] = record;
      v.active[v.active_count++] = backgrounds.layers[shown[q]];
    }
    views_made |= uint64_t{1} << m;
  };
  // Each shown layer's record by column, pixel::kNone where masked.
  // And the row pass's gates: the first-target flag the window leaves, and
  // the fine records where a replaced sprite may show.
  uint32_t layer_of[4][kLineWidth];
  uint32_t first_of[kLineWidth], fine_of[kLineWidth];
  // Rows made one value by construction, which spread need not test.
  bool fine_of_one = false, layers_one = false;
  bool any_off_tables = false;
  Column columns[kLineWidth];
  if (whole_passes) {
    // The views a line's columns use first, each made once (a view depends
    // on its window bits alone), then every column without a branch.
    uint8_t view_at[kLineWidth];
    if (targets.mask) {
      for (int x = 0; x < kLineWidth; ++x) view_at[x] = mask[x] & view_bits;
    } else {
      std::memset(view_at, 0x3F & view_bits, sizeof view_at);
    }
    bool used[64] = {};
    if (targets.mask) {
      for (int x = 0; x < kLineWidth; ++x) used[view_at[x]] = true;
    } else {
      used[view_at[0]] = true;
    }
    bool no_layer[64] = {};
    for (int m = 0; m < 64; ++m) {
      if (!used[m]) continue;
      make_view(static_cast<uint8_t>(m));
      no_layer[m] = views[m].active_count == 0;
    }
    const bool tables_line = e.mode != 1, all_covered = !composer_line;
    uint32_t off = 0;
    if (!targets.mask) {
      // Without windows every column has the one view and all its bits: the
      // pass is a few vector steps a column, its records made as words.
      static_assert(sizeof(Column) == 4 && std::is_trivially_copyable_v<Column> &&
                    std::endian::native == std::endian::little);
      const uint32_t view = view_at[0], no_layer_here = no_layer[view_at[0]];
      fine_of_one = !fine_on || all_covered;
      for (int x = 0; x < kLineWidth; ++x) {
        const uint32_t fine_shows = static_cast<uint32_t>(fine_on) & (static_cast<uint32_t>(covered[x]) | all_covered);
        const uint32_t on_tables =
            static_cast<uint32_t>(tables_line) & static_cast<uint32_t>((top[x] & kSpriteOrFirst) != pixel::kFirstTarget);
        const uint32_t word = view | fine_shows << 8 | on_tables << 16 | ((fine_shows ^ 1) & no_layer_here) << 24;
        std::memcpy(&columns[x], &word, 4);
        off |= on_tables ^ 1;
        first_of[x] = pixel::kFirstTarget;
        fine_of[x] = fine_shows ? 0u : pixel::kNone;
      }
    } else {
      for (int x = 0; x < kLineWidth; ++x) {
        const uint8_t m = mask[x];
        const bool fine_shows = fine_on & ((m & 0x10) != 0) & (covered[x] | all_covered);
        const bool on_tables = tables_line & ((top[x] & kSpriteOrFirst) != pixel::kFirstTarget);
        columns[x] = Column{view_at[x], fine_shows, on_tables, static_cast<bool>(!fine_shows & no_layer[view_at[x]])};
        off |= static_cast<uint32_t>(!on_tables);
        first_of[x] = (m & 0x20) ? pixel::kFirstTarget : 0u;
        fine_of[x] = fine_shows ? 0u : pixel::kNone;
      }
    }
    any_off_tables = off != 0;
  } else {
    for (int x = 0; x < kLineWidth; ++x) {
      Column& c = columns[x];
      const uint8_t m = mask_at(x);
      const uint8_t view = m & view_bits;
      if (!((views_made >> view) & 1)) make_view(view);
      const View& v = views[view];
      c.view = view;
      c.fine_shows = fine_on && (m & 0x10) && (covered[x] || !composer_line);
      c.tables = e.mode != 1 && !(pixel::is_sprite(top[x]) && (top[x] & pixel::kFirstTarget));
      c.native = !c.fine_shows && v.active_count == 0;
      any_off_tables |= !c.tables;
      first_of[x] = (m & 0x20) ? pixel::kFirstTarget : 0u;
      fine_of[x] = c.fine_shows ? 0u : pixel::kNone;
    }
  }
  // A layer at a time: the count of layers is the line's.
  layers_one = views_made == uint64_t{1} << columns[0].view;
  for (int q = 0; q < shown_count; ++q) {
    if (layers_one) {
      std::fill(layer_of[q], layer_of[q] + kLineWidth, views[columns[0].view].record_of[q]);
      continue;
    }
    for (int x = 0; x < kLineWidth; ++x) layer_of[q][x] = views[columns[x].view].record_of[q];
  }

  // One pixel through the whole composition: the native records, the
  // replaced sprite joining the sprite layer, the replacement layers. A
  // pixel with neither keeps the native colour.
  const uint32_t* rgb888 = rgb555_to_rgb888();
  const uint32_t sprite_second = (e.second_mask & 0x10) ? pixel::kSecondTarget : 0;
  const uint32_t sprite_first = (e.first_mask & 0x10) ? pixel::kFirstTarget : 0;
  auto compose = [&](int x, uint64_t key) -> uint32_t {
    const View& c = views[columns[x].view];
    const uint32_t fine = static_cast<uint32_t>(key >> 32);
    if (!pixel::is_valid(fine) && static_cast<uint32_t>(key) == 0) return native_rgb[x];
    uint32_t t = top[x], s = second[x];
    if (pixel::is_valid(fine)) {
      t = base_top[x];
      s = base_second[x];
      const uint32_t nearest = sprites_on ? std::min(sprites[x], fine) : fine;
      const uint32_t first = (sprite_first | ((nearest >> 2) & pixel::kFirstTarget)) & (uint32_t{mask_at(x)} << 12);
      pixel::insert(t, s, nearest | sprite_second | first);
    }
    for (int a = 0; a < c.active_count; ++a) {
      const uint32_t byte = static_cast<uint32_t>(key >> (8 * a)) & 0xFFu;
      if (byte != 0) pixel::insert(t, s, c.layer_record[a] | byte);
    }
    if (tables && !(t & (pixel::kDirect | pixel::kSemiTransparent)))
      return ((t & pixel::kFirstTarget) ? lit : plain)[t & 0x1FFu];
    return rgb888[compose_pixel(t, s, e, palette)];
  };

  // A pixel's colour depends on nothing but its replaced sprite and the
  // bytes of the replacement layers its window lets through, and neighbours
  // mostly share them: a run of equal inputs is composed once. Keys have the
  // sprite record in the upper half; a record's top two bits are clear, so an
  // all-ones key matches no pixel. One column's pixels of one row (a column
  // off the tables), made for each count of layers and with or without
  // replaced sprites.
  auto column_pixels = [&](auto layer_count, auto fine_shows, int x, uint32_t* rgb, const uint32_t* fine_row,
                           size_t row_at, uint32_t k_begin, uint32_t k_end) {
    constexpr int kLayers = decltype(layer_count)::value;
    constexpr bool kFine = decltype(fine_shows)::value;
    const View& c = views[columns[x].view];
    const uint8_t* layer[4] = {};
    for (int a = 0; a < kLayers; ++a) layer[a] = c.active[a] + row_at;
    uint64_t last_key = ~uint64_t{0};
    uint32_t last_rgb = 0;
    auto colour = [&](uint32_t k) -> uint32_t {
      const uint32_t fine = kFine ? fine_row[k] : pixel::kNone;
      uint64_t key = static_cast<uint64_t>(fine) << 32;
      for (int a = 0; a < kLayers; ++a) key |= static_cast<uint64_t>(layer[a][k]) << (8 * a);
      if (key != last_key) {
        last_key = key;
        last_rgb = compose(x, key);
      }
      return last_rgb;
    };
    for (uint32_t k = k_begin; k < k_end; ++k) rgb[k] = colour(k);
  };
  auto with_layers = [&](auto fine_shows, int x, auto&&... args) {
    switch (views[columns[x].view].active_count) {
      case 0: return column_pixels(std::integral_constant<int, 0>{}, fine_shows, x, args...);
      case 1: return column_pixels(std::integral_constant<int, 1>{}, fine_shows, x, args...);
      case 2: return column_pixels(std::integral_constant<int, 2>{}, fine_shows, x, args...);
      case 3: return column_pixels(std::integral_constant<int, 3>{}, fine_shows, x, args...);
      default: return column_pixels(std::integral_constant<int, 4>{}, fine_shows, x, args...);
    }
  };

  // Lines without alpha mode take every pixel's nearest record and its
  // colour table entry, eight pixels at a time, from inputs laid out per
  // output pixel once for the band. Columns whose native top may blend, and
  // pixels whose nearest record is a direct colour or semi-transparent, go
  // through the composer below.
  const PresentKernels& kernels = present_kernels();
  const size_t w = width;
  if (scratch.pixels.size() < 12 * w || scratch.spread_width != width) {
    if (scratch.pixels.size() < 12 * w) scratch.pixels.resize(12 * w);
    scratch.spread_width = width;
    std::fill(std::begin(scratch.spread_constant), std::end(scratch.spread_constant), false);
  }
  uint32_t* rgb = scratch.pixels.data() + 10 * w;
  uint32_t* slow = rgb + w;
  PresentRowInputs in;
  bool composer_columns = !tables;
  if (tables) {
    uint32_t* at = scratch.pixels.data();
    uint32_t* p_top = at;
    uint32_t* p_base = at + w;
    uint32_t* p_sprites = at + 2 * w;
    uint32_t* p_first = at + 3 * w;
    uint32_t* p_fine = at + 4 * w;
    uint32_t* p_native = at + 5 * w;
    uint32_t* p_layer[4] = {at + 6 * w, at + 7 * w, at + 8 * w, at + 9 * w};
    composer_columns |= any_off_tables;
    const uint16_t* native_of = scratch.native_of.data();
    // Most inputs are one value over the whole line (no windows, one view,
    // no native sprite), mostly the same as the last band's: those rows are
    // left as the last band made them.
    auto spread = [&](int k, uint32_t* to, const uint32_t* per_column, bool one_value = false) {
      const uint32_t first = per_column[0];
      uint32_t differ = 0;
      if (!one_value)
        for (int x = 1; x < kLineWidth; ++x) differ |= per_column[x] ^ first;
      if (differ != 0) {
        kernels.spread(to, per_column, native_of, width);
        scratch.spread_constant[k] = false;
        return;
      }
      if (scratch.spread_constant[k] && scratch.spread_value[k] == first) return;
      std::fill(to, to + w, first);
      scratch.spread_constant[k] = true;
      scratch.spread_value[k] = first;
    };
    // Without a native sprite on the line its records without sprites are
    // those with them: the row pass reads the one row for both.
    const bool base_is_top = fine_on && g_shared_record_rows.load(std::memory_order_relaxed) &&
                             std::memcmp(top, base_top, sizeof top) == 0;
    spread(0, p_top, top);
    if (fine_on) {
      if (!base_is_top) spread(1, p_base, base_top);
      spread(2, p_sprites, sprites);
      spread(3, p_first, first_of);
      spread(4, p_fine, fine_of, fine_of_one);
    }
    spread(5, p_native, native_rgb);
    for (int q = 0; q < shown_count; ++q) spread(6 + q, p_layer[q], layer_of[q], layers_one);
    in.top = p_top;
    in.native_rgb = p_native;
    if (fine_on) {
      in.base_top = base_is_top ? p_top : p_base;
      in.sprites = p_sprites;
      in.first_gate = p_first;
      in.fine_gate = p_fine;
    }
    for (int q = 0; q < shown_count; ++q) in.layer_record[q] = p_layer[q];
    in.layer_count = shown_count;
    in.sprite_second = sprite_second;
    in.sprite_first = sprite_first;
    in.colours = scratch.tables.colours;
    in.colour_planes = scratch.tables.planes[0];
    for (int q = 0; q < shown_count; ++q)
      if (cover.front != nullptr && shown[q] == cover.front_bg) in.front_layer = q;
    in.front_record_uniform =
        g_front_record_uniform.load(std::memory_order_relaxed) && scratch.spread_constant[6 + in.front_layer];
    // Without windows and native sprites the gates and the layers' records
    // are one value a row: the row pass then reads only the rows that vary.
    bool gates_uniform = g_gates_uniform.load(std::memory_order_relaxed);
    for (int q = 0; q < shown_count; ++q) gates_uniform &= scratch.spread_constant[6 + q];
    if (fine_on) gates_uniform &= scratch.spread_constant[2] && scratch.spread_constant[3] && scratch.spread_constant[4];
    in.gates_uniform = gates_uniform;
  }

  // Row after row, as the layers, the sprite records and the picture lie in
  // memory.
  for (uint32_t j = row_begin; j < row_end; ++j) {
    uint8_t* dst = out + j * stride;
    const uint32_t* fine_row = fine_on ? scratch.fine.data() + static_cast<size_t>(j - row_begin) * width : nullptr;
    const size_t row_at = static_cast<size_t>(j) * width;
    if (tables) {
      const uint8_t* layer_rows[4];
      for (int q = 0; q < shown_count; ++q) layer_rows[q] = backgrounds.layers[shown[q]] + row_at;
      in.front_blocks = fine_on && cover.front != nullptr && j - row_begin < kMaxBandRows ? front_rows[j - row_begin]
                                                                                          : nullptr;
      // With every column on the tables the row goes to the picture at
      // once, the slow pixels' colours after it.
      const uint32_t slow_count = composer_columns ? kernels.row(rgb, fine_row, layer_rows, width, in, slow)
                                                   : kernels.row_packed(dst, rgb, fine_row, layer_rows, width, in, slow);
      for (uint32_t i = 0; i < slow_count; ++i) {
        const uint32_t k = slow[i];
        const int x = scratch.native_of[k];
        const Column& c = columns[x];
        if (!c.tables) continue;
        const View& v = views[c.view];
        uint64_t key = static_cast<uint64_t>(c.fine_shows ? fine_row[k] : pixel::kNone) << 32;
        for (int a = 0; a < v.active_count; ++a) key |= static_cast<uint64_t>(v.active[a][row_at + k]) << (8 * a);
        rgb[k] = compose(x, key);
        if (!composer_columns) put_rgb(dst + 3 * k, rgb[k]);
      }
      if (!composer_columns) continue;
    }
    if (composer_columns) {
      for (int x = 0; x < kLineWidth; ++x) {
        const Column& c = columns[x];
        if (tables && c.tables) continue;
        const uint32_t k_begin = scratch.column_begin[x];
        const uint32_t k_end = scratch.column_begin[x + 1];
        if (c.native) {
          std::fill(rgb + k_begin, rgb + k_end, native_rgb[x]);
        } else if (c.fine_shows) {
          with_layers(std::true_type{}, x, rgb, fine_row, row_at, k_begin, k_end);
        } else {
          with_layers(std::false_type{}, x, rgb, fine_row, row_at, k_begin, k_end);
        }
      }
    }
    kernels.pack(dst, rgb, width);
  }
}

}  // namespace gba::ppu
